"""A session whose shell has gone: alive, exit_status, and send and run that fail at once (also when
the shell ends or the session is closed while they wait)."""
import os
import signal
import threading
import time

import pytest

from orlith.session.bash import Bash

from .sessionkit import Loopback, wait_for


def ended(s):
    wait_for(lambda: not s.alive, timeout=5)
    return s.exit_status


def test_a_running_shell_is_alive_without_status(session):
    assert session.alive is True and session.exit_status is None
    # read-only, like the other properties
    with pytest.raises(AttributeError):
        session.alive = False
    with pytest.raises(AttributeError):
        session.exit_status = 0


@pytest.mark.parametrize(
    "end, status, how",
    [
        (lambda s: s.send("exit\n", None), 0, "exit status 0"),
        (lambda s: s.send("exit 3\n", None), 3, "exit status 3"),
        (lambda s: s.send("set -e; false\n", None), 1, "exit status 1"),
        (lambda s: os.kill(s.pty.pid, signal.SIGKILL), -9, "signal 9 (SIGKILL)"),
    ],
    ids=["exit", "exit-3", "errexit", "killed"],
)
def test_send_and_run_on_an_ended_shell_fail_at_once(session, end, status, how):
    end(session)
    assert ended(session) == status
    # the session stays open until closed; only its shell has gone
    assert session.status == "open"
    started = time.monotonic()
    for call, message in [
        (lambda: session.send("echo hi\n", "hi", 10), f"The shell has ended with {how}, could not send echo hi\n"),
        (lambda: session.run("echo hi", 10), f"The shell has ended with {how}, could not run echo hi"),
    ]:
        with pytest.raises(Exception) as info:
            call()
        assert type(info.value) is Exception and str(info.value) == message
    assert time.monotonic() - started < 2  # not the timeouts of 10 s
    session.close()
    assert (session.status, session.alive, session.exit_status) == ("close", False, status)


def test_run_of_a_command_that_ends_the_shell_answers_its_status(session):
    r = session.run("echo bye; exit 4")
    assert (r.returncode, r.output) == (4, "bye\nexit\n")
    assert session.alive is False and session.exit_status == 4


def test_a_waiting_send_fails_when_the_shell_ends(session):
    started = time.monotonic()
    with pytest.raises(Exception) as info:
        session.send("echo going; exit 5\n", "never", 10)
    assert time.monotonic() - started < 3
    text = str(info.value)
    assert text.startswith("Did not received 'never': the shell has ended with exit status 5, buf tails [")
    assert "going" in text
    # a phrase in the shell's last words is still found
    session.close()
    session.open()
    assert session.send("echo last-$((1)); exit\n", "last-1", 10) == "last-1"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.send("sleep 5\n", "never", 10), "^Did not received 'never': the session was closed, buf tails \\["),
        (lambda s: s.run("sleep 5", 10), "^Did not finish 'sleep 5': the session was closed$"),
        (lambda s: s.run("read -r x", 10, input=None), "^Did not finish 'read -r x': the session was closed$"),
    ],
    ids=["send", "run", "run-reading"],
)
def test_a_close_on_another_thread_ends_a_waiting_call_at_once(session, call, message):
    timer = threading.Timer(0.3, session.close)
    timer.start()
    started = time.monotonic()
    try:
        with pytest.raises(Exception, match=message) as info:
            call(session)
    finally:
        timer.join()
    assert type(info.value) is Exception
    assert time.monotonic() - started < 3
    assert session.status == "close"


def test_interrupt_of_an_ended_shell_answers_false_at_once(session):
    session.send("exit\n", None)
    ended(session)
    started = time.monotonic()
    assert session.interrupt(timeout=5) is False
    assert time.monotonic() - started < 2


def test_reopen_gives_a_live_shell_again(session):
    session.send("exit 2\n", None)
    assert ended(session) == 2
    session.close()
    session.open()
    assert (session.alive, session.exit_status) == (True, None)
    assert session.run("echo back").output == "back\n"


def test_close_records_how_the_shell_ended(session):
    session.close()
    # close hung it up
    assert session.alive is False and session.exit_status == -signal.SIGHUP


def test_a_process_object_of_another_kind_counts_as_running():
    s = Loopback("stand-in")
    try:
        assert (s.alive, s.exit_status) == (True, None)
    finally:
        s.close()
    assert (s.alive, s.exit_status) == (False, None)


def test_a_session_that_never_started_has_no_status(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", str(tmp_path))
    s = Bash("nobash")
    assert (s.status, s.alive, s.exit_status) == ("close", False, None)
