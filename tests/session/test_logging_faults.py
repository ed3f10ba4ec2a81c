"""A logger that raises and a standard output that is closed, while a session logs: the failure ends
where the logging rules say (the reader thread, or the write that logged), never the process."""
import io
import os
import subprocess
import sys
import textwrap
import threading

import pytest

from orlith.session.bash import Bash

from .sessionkit import Scripted, wait_for


class Raising:
    def __init__(self, exc):
        self.exc = exc

    def info(self, msg):
        raise self.exc


class NotCallable:
    info = None


class NoInfo:
    pass


def closed_stream():
    s = io.StringIO()
    s.close()
    return s


# (what breaks, logger, output on, stdout replaced, the exception that comes out)
BREAKAGES = [
    ("logger raises", Raising(RuntimeError("logger down")), False, None, RuntimeError),
    ("logger raises a ValueError", Raising(ValueError("bad")), True, None, ValueError),
    ("logger's info is not callable", NotCallable(), False, None, TypeError),
    ("logger has no info", NoInfo(), False, None, AttributeError),
    ("standard output closed", None, True, closed_stream, ValueError),
    ("standard output closed, logger fine", "recording", True, closed_stream, ValueError),
]


@pytest.mark.parametrize("what, logger, output, stdout, exc", BREAKAGES, ids=[b[0] for b in BREAKAGES])
def test_failure_in_the_reader_ends_only_the_reader(monkeypatch, what, logger, output, stdout, exc):
    reported = []
    monkeypatch.setattr(threading, "excepthook", reported.append)
    s = Bash("breaks", output=output)
    try:
        seen = []
        if logger == "recording":
            logger = type("L", (), {"info": lambda self, m: seen.append(m)})()
        s.set_logger(logger)
        thread = s.thread
        if stdout:
            monkeypatch.setattr(sys, "stdout", stdout())
        # Straight to the terminal: a logged write marker would fail first, in this thread.
        s.pty.write("echo broken-$((6*7))\n")
        wait_for(lambda: not thread.is_alive())
        monkeypatch.undo()
        assert len(reported) == 1 and isinstance(reported[0].exc_value, exc)
        assert reported[0].thread is thread
        # The chunk that broke the logging stays in the buffer; the session still closes and reopens.
        assert "broken-42" in s._get_buf() or "broken-$((6*7))" in s._get_buf()
        assert s.status == "open"
    finally:
        s.set_logger(None)
        s.close()
    assert s.status == "close" and s.pty is None and s.thread is None
    s.open()
    try:
        assert s.send("echo again-$((1+1))\n", "again-2", timeout=5) == "again-2"
    finally:
        s.close()


@pytest.mark.parametrize("logger, stdout, exc", [
    (Raising(RuntimeError("down")), None, RuntimeError),
    (None, closed_stream, ValueError),
])
def test_failing_write_marker_leaves_write_before_the_command(monkeypatch, logger, stdout, exc):
    s = Scripted("marker", output=True)
    written = []
    s.pty = type("P", (), {"write": lambda self, t: written.append(t)})()
    s._status = "open"
    s.set_logger(logger)
    if stdout:
        monkeypatch.setattr(sys, "stdout", stdout())
    with pytest.raises(exc):
        s.write("echo x\n")
    monkeypatch.undo()
    assert written == []  # the command was not written


SCRIPT = textwrap.dedent("""
    import os, sys, threading
    from orlith.session.bash import Bash
    reported = []
    threading.excepthook = lambda args: reported.append(args.exc_type.__name__)
    s = Bash("pipe", output=True)
    os.close(sys.stdout.fileno())  # nobody reads the log any more
    s.pty.write("for i in $(seq 1 4000); do echo line-$i-xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx; done\\n")
    thread = s.thread
    thread.join(10)
    s.close()
    sys.stderr.write("reader alive=%s reported=%s\\n" % (thread.is_alive(), reported))
""")


def test_closed_standard_output_descriptor_does_not_crash_the_process():
    env = dict(os.environ)
    if os.environ.get("ORLITH_SANITIZER_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["ORLITH_SANITIZER_PRELOAD"]
    p = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=60)
    # Python's own exit code for a standard output it could not flush at exit is 120; a crash is a signal.
    assert p.returncode in (0, 120), (p.returncode, p.stderr[-2000:])
    assert "Fatal Python error" not in p.stderr and "Sanitizer" not in p.stderr, p.stderr[-2000:]
    # The failed print ended the reader thread (reported once, as the runtime reports a thread's error).
    assert "reader alive=False reported=['OSError']" in p.stderr, p.stderr[-2000:]
