"""open and close: the two states and what each step leaves behind."""
import os

import pytest

from orlith.session.bash import Bash

from .sessionkit import RecordingLogger, wait_for


def test_open_on_open_session_changes_nothing(session):
    session.write("echo $((6*7))\n")
    wait_for(lambda: "42" in session._get_buf())
    pty, thread, text = session.pty, session.thread, session._get_buf()
    session.open()
    assert (session.pty, session.thread) == (pty, thread)
    assert session._get_buf().startswith(text)


def test_close_releases_everything_and_twice_is_harmless(session):
    pty, thread = session.pty, session.thread
    session.write("echo $((6*7))\n")
    wait_for(lambda: "42" in session._get_buf())
    session.close()
    assert (session.status, session.pty, session.thread, session.buf) == ("close", None, None, "")
    assert session._stop_event.is_set()
    assert not thread.is_alive()
    assert pty.closed and not pty.isalive()
    session.close()
    assert session.status == "close"


def test_reopen_starts_a_new_child_and_reader(session):
    old_pid, old_thread = session.pty.pid, session.thread
    session.write("echo old-$((1))\n")
    wait_for(lambda: "old-1" in session._get_buf())
    session.close()
    session.open()
    assert session.status == "open"
    assert session.pty.pid != old_pid
    assert session.thread is not old_thread and session.thread.name == "t"
    assert session.thread.is_alive() and not session._stop_event.is_set()
    assert "old-1" not in session._get_buf()
    session.write("echo new-$((2))\n")
    wait_for(lambda: "new-2" in session._get_buf())


@pytest.mark.parametrize("home", ["default", "custom"])
def test_home_becomes_the_working_directory(tmp_path, monkeypatch, home):
    if home == "custom":
        target = tmp_path / "home dir"
        target.mkdir()
        monkeypatch.setenv("HOME", str(target))
    expected = os.path.expanduser("~")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.chdir(elsewhere)
    s = Bash("home")
    try:
        assert os.getcwd() == os.path.realpath(expected)
        s.write("pwd\n")
        wait_for(lambda: "\r" + expected + "\r\n" in s._get_buf())
    finally:
        s.close()


def test_unusable_home_leaves_open_with_its_error(session, monkeypatch, tmp_path):
    session.close()
    monkeypatch.setenv("HOME", str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError):
        session.open()
    assert (session.status, session.pty, session.thread) == ("close", None, None)
    assert not session._stop_event.is_set()


def test_bash_missing_from_path(tmp_path, monkeypatch, capsys):
    seen = []

    class Watched(Bash):
        def logging(self, msg):
            seen.append(msg)
            super().logging(msg)

    monkeypatch.setenv("PATH", str(tmp_path))
    s = Watched("nobash", output=True)
    assert (s.status, s.pty, s.thread) == ("close", None, None)
    assert len(seen) == 1 and isinstance(seen[0], Exception)
    assert capsys.readouterr().out == str(seen[0])
    assert "bash" in str(seen[0])
    # a closed session refuses writes and reads nothing
    assert s.read() == ""
    with pytest.raises(Exception, match="^Session is not open yet"):
        s.write("pwd\n")
    s.close()


def test_session_open_without_process_fails_writes(session):
    logger = RecordingLogger()
    session.set_logger(logger)
    pty = session.pty
    session.pty = None
    try:
        assert session.read() == ""
        with pytest.raises(Exception, match="^Trying to send echo\n, but meet errors.$"):
            session.write("echo\n")
        assert isinstance(logger.calls[-1], AttributeError)
    finally:
        session.pty = pty
