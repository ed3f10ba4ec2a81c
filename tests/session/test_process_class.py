"""The child's process class and how it decodes the terminal."""
import codecs
import os

import ptyprocess
import pytest

from orlith.session import bash
from orlith.session.bash import PtyProcessUnicode2

from .sessionkit import run_command, wait_for


def test_module_holds_its_classes_in_order():
    public = [k for k in vars(bash) if not k.startswith("_")]
    # the process class and the session, then what run answers
    assert public == ["PtyProcessUnicode2", "Bash", "RunResult"]
    assert PtyProcessUnicode2.__bases__ == (ptyprocess.PtyProcessUnicode,)
    assert PtyProcessUnicode2.__module__ == "orlith.session.bash"


def made_on_pipe(**kwargs):
    # The constructor only wraps the descriptor; a pipe stands in for the
    # terminal and the host's own pid for the child.
    r, w = os.pipe()
    os.close(w)
    return PtyProcessUnicode2(os.getpid(), r, **kwargs)


def discard(proc):
    proc.fileobj.close()
    proc.closed = True


def test_spawn_uses_the_lenient_defaults():
    proc = PtyProcessUnicode2.spawn(["true"])
    try:
        assert type(proc) is PtyProcessUnicode2
        assert (proc.encoding, proc.codec_errors) == ("utf-8", "replace")
        assert proc.decoder.decode(b"a\xffb") == "a\ufffdb"
    finally:
        proc.close(force=True)


@pytest.mark.parametrize(
    "kwargs, encoding, errors, sample, decoded",
    [
        ({}, "utf-8", "replace", b"a\xffb", "a\ufffdb"),
        ({"codec_errors": "ignore"}, "utf-8", "ignore", b"a\xffb", "ab"),
        ({"encoding": "latin-1", "codec_errors": "strict"}, "latin-1", "strict",
         b"\xe9", "\xe9"),
    ],
)
def test_constructor_sets_codec_last(kwargs, encoding, errors, sample, decoded):
    proc = made_on_pipe(**kwargs)
    try:
        assert (proc.encoding, proc.codec_errors) == (encoding, errors)
        assert isinstance(proc.decoder, codecs.getincrementaldecoder(encoding))
        assert proc.decoder.errors == errors
        assert proc.decoder.decode(sample) == decoded
        # the library's own set-up ran first
        assert proc.fd >= 0 and proc.closed is False
    finally:
        discard(proc)


def test_unknown_encoding_raises_lookup_error():
    r, w = os.pipe()
    os.close(w)
    with pytest.raises(LookupError):
        PtyProcessUnicode2(os.getpid(), r, encoding="no-such-codec")


def test_character_split_over_two_writes_comes_out_whole(session):
    # "42" and "56" come from the shell's arithmetic, so the echo of the
    # command cannot satisfy the waits; the euro sign is E2 82 AC.
    session.write(r"printf '%s\342\202' $((6*7)); sleep 0.4; printf '\254%s\n' $((7*8))" "\n")
    first = wait_for(lambda: "42" in session._get_buf() and session._get_buf())
    assert first.endswith("42") or first.split("42", 1)[1] == ""
    assert "\ufffd" not in first
    text = wait_for(lambda: "56" in session._get_buf() and session._get_buf())
    assert "42\u20ac56" in text
    assert "\ufffd" not in text


def test_invalid_byte_becomes_replacement_character(session):
    text = run_command(session, r"printf 'x%s\377%s\n' $((1+1)) $((2+2))" "\n", "4")
    assert "x2\ufffd4" in text
