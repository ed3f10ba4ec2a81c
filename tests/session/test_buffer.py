"""The output buffer: chunks, the joined cache, and the skipped echo."""
import pytest

from .sessionkit import wait_for


def test_chunks_are_joined_once_at_the_next_access(scripted):
    scripted.play(["one ", "two ", "three"])
    assert scripted._buf_parts == ["one ", "two ", "three"]
    assert scripted._buf_dirty is True and scripted._buf_cache == ""
    assert scripted.buf == "one two three"
    assert scripted._buf_dirty is False
    cache = scripted._buf_cache
    assert cache == "one two three"
    # no new output: the same text, not joined again
    assert scripted.buf is cache and scripted._buf_cache is cache
    scripted.play(["!"])
    assert scripted._buf_dirty is True
    assert scripted.buf == "one two three!"
    assert scripted._buf_cache is not cache


@pytest.mark.parametrize(
    "cmd, chunks, visible",
    [
        ("", ["abc"], "abc"),
        ("12345", ["abc"], ""),
        ("123", ["abc"], ""),
        ("12", ["a", "bc", "d"], "cd"),
        # code points, not bytes
        ("€€", ["€😀é", "x"], "éx"),
    ],
)
def test_buf_skips_as_many_code_points_as_the_last_command(scripted, cmd, chunks, visible):
    scripted._cmd = cmd
    scripted.play(chunks)
    assert scripted.buf == visible
    assert scripted._get_buf() == "".join(chunks)


def test_reset_empties_until_new_output(scripted):
    scripted.play(["old"])
    assert scripted.buf == "old"
    scripted._reset_buf()
    assert (scripted.buf, scripted._buf_parts, scripted._buf_dirty) == ("", [], False)
    scripted.play(["new"])
    assert scripted.buf == "new"


def test_startup_text_is_gone_after_the_constructor(capsys):
    from orlith.session.bash import Bash

    # output=True shows that the shell did print during the first half second
    s = Bash("startup", output=True)
    try:
        printed = capsys.readouterr().out
        assert printed.strip() != ""
        assert s.buf == "" and s._buf_parts == []
    finally:
        s.close()


def test_echo_of_the_command_is_skipped(session):
    command = "echo $((6*7))\n"
    session._cmd = command
    session.write(command)
    wait_for(lambda: "42" in session.buf)
    assert not session.buf.startswith("echo")
    assert session._get_buf().startswith("echo $((6*7))")
    assert session.buf == session._get_buf()[len(command):]


def test_large_output_is_collected_whole_and_in_order(session):
    session.write("seq 1 200000; echo E''ND\n")
    wait_for(lambda: "\nEND" in session._get_buf(), timeout=20)
    text = session._get_buf()
    lines = text[text.index("\r1\r\n") + 1:].split("\r\n")
    assert lines[:200000] == [str(i) for i in range(1, 200001)]
