"""The Bash class as host code sees it: a plain class with real attributes."""
import threading

import pytest

from orlith.session.bash import Bash

from .sessionkit import RecordingLogger, Scripted, wait_for


def test_plain_class_with_pty_none():
    assert Bash.__bases__ == (object,)
    assert Bash.pty is None
    assert Bash.__module__ == "orlith.session.bash"


def test_new_session_attributes(session):
    assert (session.name, session.phrase, session.status) == ("t", "", "open")
    assert session.output is False and session.logger is None
    assert type(session.lock) is type(threading.Lock())
    assert isinstance(session._stop_event, threading.Event)
    assert not session._stop_event.is_set()
    assert isinstance(session.thread, threading.Thread)
    assert session.thread.name == "t" and session.thread.daemon
    assert session.thread.is_alive()
    assert session._cmd == "" and session._foundphrase == ""


@pytest.mark.parametrize("prop", ["name", "phrase", "status", "buf"])
def test_properties_are_read_only(scripted, prop):
    with pytest.raises(AttributeError):
        setattr(scripted, prop, "x")


def test_arguments_by_name_and_position():
    s = Scripted(name="n", output=True)
    assert (s.name, s.output) == ("n", True)
    s = Scripted("m", 1)
    assert (s.name, s.output) == ("m", 1)


def test_subclass_adds_attributes_and_overrides_are_used(capsys):
    class Tagged(Bash):
        def __init__(self, name):
            self.tag = "before"
            super().__init__(name)
            self.seen = []

        def logging(self, msg):
            self.seen.append(msg)

    s = Tagged("sub")
    try:
        assert s.tag == "before" and s.status == "open"
        s.output = True
        s.write("echo $((40+2))\n")
        wait_for(lambda: any("42" in str(m) for m in s.seen))
        # the override received everything; nothing reached standard output
        assert "42" not in capsys.readouterr().out
    finally:
        s.close()


def test_output_and_logger_are_plain_attributes(scripted):
    logger = RecordingLogger()
    scripted.logger = logger
    scripted.output = False
    scripted.logging("x")
    assert logger.calls == ["x"]
    scripted.set_logger(None)
    assert scripted.logger is None
