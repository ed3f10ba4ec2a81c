"""Time prefixes in the logged stream, chunk by chunk (no terminal involved)."""
import datetime

import pytest

from .sessionkit import PREFIX, RecordingLogger, normalize

ESC = "\x1b"


@pytest.mark.parametrize(
    "chunks, logged",
    [
        # the first chunk of a session starts without a prefix
        (["hello"], ["hello"]),
        (["a\r\nb\n", "c"], ["a\r\nPb\n", "Pc"]),
        # a line end at a chunk end puts the prefix into the next chunk
        (["x\n", "\n", "y"], ["x\n", "P\n", "Py"]),
        # CR LF split over two chunks: prefix before the LF and after it
        (["a\r", "\nb"], ["a\r", "P\nPb"]),
        # a lone CR starts a new line, inside a chunk and at its end
        (["50%\r60%\r", "70%"], ["50%\rP60%\r", "P70%"]),
        # CSI: the scan ends at "[", the rest are ordinary characters
        (["ab" + ESC + "[31mred\n", "z"], ["ab" + ESC + "[31mred\n", "Pz"]),
        # an escape sequence at a line start takes the prefix
        (["x\n" + ESC + "[0m y"], ["x\nP" + ESC + "[0m y"]),
        # ESC ( B is covered whole by the scan
        (["\n" + ESC + "(Bq"], ["\nP" + ESC + "(Bq"]),
        # OSC title inside a line: no prefix anywhere in it
        (["ab" + ESC + "]0;t\x07cd\n"], ["ab" + ESC + "]0;t\x07cd\n"]),
        # line ends inside the scanned part of a sequence do not count
        (["a" + ESC + "\n\nZb\nc"], ["a" + ESC + "\n\nZb\nPc"]),
        # BEL ends the scan
        ([ESC + "\x07\nz"], [ESC + "\x07\nPz"]),
        # a sequence cut by the chunk end goes on as ordinary characters
        (["a" + ESC, "[\nb"], ["a" + ESC, "[\nPb"]),
        # a chunk ending in ESC does not end a line
        (["a\n" + ESC, "b"], ["a\nP" + ESC, "b"]),
        # texts of every width: latin-1, BMP, astral
        (["é\nü", "€\n😀", "😀\nx\r"], ["é\nPü", "€\nP😀", "😀\nPx\r"]),
    ],
)
def test_chunks_are_stamped_at_line_starts(scripted, chunks, logged):
    logger = RecordingLogger()
    scripted.set_logger(logger)
    scripted.play(chunks)
    assert [normalize(c).replace("<T>", "P") for c in logger.calls] == logged
    # the text without prefixes is the chunk itself, in the buffer too
    assert [PREFIX.sub("", c) for c in logger.calls] == chunks
    assert scripted._get_buf() == "".join(chunks)


def test_one_time_per_chunk_in_local_time(scripted):
    logger = RecordingLogger()
    scripted.set_logger(logger)
    before = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
    scripted.play(["x\n", "a\nb\nc\nd"])
    after = datetime.datetime.now().strftime("%H:%M:%S.%f")[:-3]
    prefixes = PREFIX.findall(logger.calls[1])
    assert len(prefixes) == 4 and len(set(prefixes)) == 1
    assert before <= prefixes[0][:-1] <= after


def test_unlogged_chunks_do_not_move_the_line_state(scripted):
    logger = RecordingLogger()
    scripted.set_logger(logger)

    def off(s):
        s.set_logger(None)

    def on(s):
        s.set_logger(logger)

    # "b" arrives while nothing logs: it is neither logged later nor does it
    # undo the line end of "a\n".
    scripted.play(["a\n", off, "b", on, "c"])
    assert [normalize(c) for c in logger.calls] == ["a\n", "<T>c"]
    assert scripted._get_buf() == "a\nbc"


def test_output_switch_prints_stamped_chunks(scripted, capsys):
    def output_on(s):
        s.output = True

    scripted.play(["quiet\n", output_on, "loud\n", "again"])
    out = capsys.readouterr().out
    # the reader's last act is the closing line, after its last chunk
    assert normalize(out) == "loud\n<T>againthreading is done\n"
