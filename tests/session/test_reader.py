"""The reader thread: collecting, printing, and stopping."""
import sys
import time

from orlith.session.bash import Bash

from .sessionkit import RecordingLogger, normalize, wait_for


def test_quiet_session_collects_without_printing(session, capsys):
    session.write("echo $((6*7))\n")
    wait_for(lambda: "42" in session._get_buf())
    assert capsys.readouterr().out == ""


def test_output_switched_on_prints_only_later_chunks(session, capsys):
    session.write("echo before-$((1))\n")
    wait_for(lambda: "before-1" in session._get_buf())
    session.output = True
    session.write("echo after-$((2))\n")
    wait_for(lambda: "after-2" in session._get_buf())
    time.sleep(0.05)
    out = capsys.readouterr().out
    assert "after-2" in out and "before-1" not in out


def test_logger_sees_every_chunk_in_order(session):
    logger = RecordingLogger()
    session.set_logger(logger)
    session.write("seq 1 20000; echo E''ND\n")
    wait_for(lambda: "\nEND" in session._get_buf(), timeout=10)
    time.sleep(0.05)
    logged = normalize("".join(logger.calls[1:])).replace("<T>", "")
    assert session._get_buf() in logged


class TimedStdout:
    def __init__(self):
        self.writes = []

    def write(self, text):
        self.writes.append((time.monotonic(), text))
        return len(text)

    def flush(self):
        pass


def test_close_wakes_an_idle_reader_at_once(monkeypatch):
    s = Bash("idle")
    # the shell ignores the gentle signals, so terminating takes a while:
    # the reader must not wait for that
    s.write("trap '' HUP INT\n")
    time.sleep(0.2)
    out = TimedStdout()
    monkeypatch.setattr(sys, "stdout", out)
    started = time.monotonic()
    s.close()
    finished = time.monotonic()
    done = [t for t, text in out.writes if text == "threading is done\n"]
    assert len(done) == 1
    assert done[0] - started < 0.05
    assert finished - started > 0.2
    assert s.thread is None


def test_closing_line_follows_the_last_chunk(capsys):
    s = Bash("order", output=True)
    capsys.readouterr()
    s.write("echo $((6*7))\n")
    wait_for(lambda: "# " in s._get_buf().split("42", 1)[-1])
    s.close()
    out = capsys.readouterr().out
    assert "42" in out
    assert out.endswith("threading is done\n")
    assert out.count("threading is done") == 1


def test_stop_event_set_directly_ends_the_reader(session, capsys):
    thread = session.thread
    session._stop_event.set()
    thread.join(2)
    assert not thread.is_alive()
    assert capsys.readouterr().out == "threading is done\n"
