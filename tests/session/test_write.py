"""write: the open check, the buffer reset, the marker and the failure path."""
import re

import pytest

from .sessionkit import PREFIX, RecordingLogger, wait_for


class RecordingTerminal:
    def __init__(self, error=None):
        self.writes = []
        self.error = error

    def write(self, text):
        if self.error:
            raise self.error
        self.writes.append(text)


@pytest.fixture
def opened(scripted):
    """A session marked open whose process object records writes."""
    scripted.play(["old output"])
    scripted._status = "open"
    scripted.pty = RecordingTerminal()
    return scripted


def test_write_on_closed_session_raises_and_keeps_the_buffer(scripted):
    scripted.play(["kept"])
    with pytest.raises(Exception) as info:
        scripted.write("pwd\n")
    assert type(info.value) is Exception
    assert str(info.value) == "Session is not open yet, could not send before open it"
    assert scripted.buf == "kept" and scripted._buf_parts == ["kept"]


@pytest.mark.parametrize("output", [False, True])
@pytest.mark.parametrize("with_logger", [False, True])
def test_marker_only_with_a_command_and_a_sink(opened, capsys, output, with_logger):
    logger = RecordingLogger() if with_logger else None
    opened.output = output
    opened.set_logger(logger)

    opened.write("")
    assert opened.buf == "" and opened._buf_parts == []
    assert capsys.readouterr().out == "" and (logger is None or logger.calls == [])

    opened.write("pwd\n", visible=False)
    opened.write("ls\n", False)
    assert opened.pty.writes == ["", "pwd\n", "ls\n"]
    out = capsys.readouterr().out
    marker = re.compile(r"\d\d:\d\d:\d\d\.\d\d\d\|")
    if output:
        assert len(out) == 26 and marker.fullmatch(out[:13]) and marker.fullmatch(out[13:])
    else:
        assert out == ""
    if logger:
        assert len(logger.calls) == 2 and all(marker.fullmatch(c) for c in logger.calls)


@pytest.mark.parametrize(
    "pty, context",
    [
        (RecordingTerminal(OSError(5, "Input/output error")), OSError),
        (None, AttributeError),
    ],
)
def test_failed_write_logs_the_error_and_raises(opened, capsys, pty, context):
    logger = RecordingLogger()
    opened.set_logger(logger)
    opened.output = True
    opened.pty = pty
    with pytest.raises(Exception) as info:
        opened.write("pwd\n")
    assert type(info.value) is Exception
    assert str(info.value) == "Trying to send pwd\n, but meet errors."
    cause = info.value.__context__
    assert isinstance(cause, context)
    # marker first, then the exception object itself
    assert PREFIX.fullmatch(logger.calls[0]) and logger.calls[1] is cause
    assert capsys.readouterr().out == logger.calls[0] + str(cause)
    assert opened.buf == ""


def test_failing_marker_stops_the_write(opened):
    class Broken:
        def info(self, msg):
            raise RuntimeError("logger down")

    opened.set_logger(Broken())
    with pytest.raises(RuntimeError, match="logger down"):
        opened.write("pwd\n")
    assert opened.pty.writes == []


def test_marker_comes_before_the_echo(session, capsys):
    session.output = True
    session.write("pwd\n")
    wait_for(lambda: "pwd" in session._get_buf() and "#" in session._get_buf().split("pwd", 1)[1])
    out = capsys.readouterr().out
    assert re.match(r"\d\d:\d\d:\d\d\.\d\d\d\|pwd\r\n", out), out[:40]
