"""The single sink: logger first, then standard output."""
import io
import sys
import threading

import pytest

from orlith.session.bash import Bash

from .sessionkit import Loopback, RecordingLogger, normalize, wait_for


class StdoutLogger:
    def __init__(self):
        self.calls = []

    def info(self, msg):
        self.calls.append(msg)
        sys.stdout.write("[info]")


@pytest.mark.parametrize(
    "output, logger, printed",
    [
        (False, None, ""),
        (True, None, "a line\n"),
        (False, "stdout", "[info]"),
        (True, "stdout", "[info]a line\n"),
    ],
)
def test_logging_goes_to_logger_then_stdout(scripted, capsys, output, logger, printed):
    scripted.output = output
    if logger:
        scripted.set_logger(StdoutLogger())
    scripted.logging("a line\n")
    assert capsys.readouterr().out == printed
    if logger:
        assert scripted.logger.calls == ["a line\n"]


def test_exception_is_passed_as_object_and_printed_as_text(scripted, capsys):
    logger = RecordingLogger()
    scripted.set_logger(logger)
    scripted.output = True
    error = FileNotFoundError(2, "No such file")
    scripted.logging(error)
    assert logger.calls[0] is error
    assert capsys.readouterr().out == str(error)


def test_stdout_is_looked_up_at_each_print(scripted, monkeypatch):
    scripted.output = True
    first, second = io.StringIO(), io.StringIO()
    monkeypatch.setattr(sys, "stdout", first)
    scripted.logging("one")
    monkeypatch.setattr(sys, "stdout", second)
    scripted.logging("two")
    monkeypatch.setattr(sys, "stdout", None)
    scripted.logging("three")  # print with no stdout does nothing
    assert (first.getvalue(), second.getvalue()) == ("one", "two")


def test_logger_failure_ends_the_reader(monkeypatch, capsys):
    reported = []
    monkeypatch.setattr(threading, "excepthook", reported.append)

    class Picky:
        # A mark no time prefix can hold: "42" alone turned up in the milliseconds of one.
        def info(self, msg):
            if "answer-42" in str(msg):
                raise RuntimeError("no answers please")

    s = Bash("picky")
    try:
        s.set_logger(Picky())
        s.write("echo answer-$((6*7))\n")
        thread = s.thread
        wait_for(lambda: not thread.is_alive())
        assert len(reported) == 1
        assert isinstance(reported[0].exc_value, RuntimeError)
        assert reported[0].thread is thread
        assert "threading is done" not in capsys.readouterr().out
        # the chunk that broke the logger stays; nothing more is collected
        assert "answer-42" in s._get_buf()
        assert s.status == "open"
        s.set_logger(None)
        s.write("echo more\n")
        assert s._stop_event.wait(0.3) is False
        assert s._get_buf() == ""
    finally:
        s.close()
    assert s.status == "close"


def test_a_write_after_a_line_end_logs_its_marker_and_the_lines_own_prefix():
    # The doubled prefix of a log line such as "07:47:12.114|07:47:12.114|^C" is the rules at work: the
    # write marker goes before the echo, and the echo, arriving after output that ended a line, starts a
    # line of its own, which the stamping gives its prefix too.
    s = Loopback("doubled")
    s.answer = lambda cmd: ["out\r\n"] if cmd == "first\n" else []
    logger = RecordingLogger()
    s.set_logger(logger)
    try:
        s.write("first\n")
        wait_for(lambda: "out" in s._get_buf())
        s.write("^C")
        wait_for(lambda: any("^C" in str(c) for c in logger.calls))
    finally:
        s.close()
    assert [normalize(str(c)) for c in logger.calls] == ["<T>", "first\n", "<T>out\r\n", "<T>", "<T>^C"]
