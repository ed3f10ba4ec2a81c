"""close ends every process of the shell's terminal session, also those made to outlive the shell, and
nothing outside it."""
import os
import signal
import subprocess
import time

import pytest

from orlith.session.bash import Bash

from .sessionkit import wait_for


def processes():
    """(pid, state, session id, command line) of every process, from /proc."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        out.append((int(entry), fields[0], int(fields[3]), cmdline))
    return out


def living(sid):
    # A zombie is a process that has ended; init reaps those whose parent went first.
    return [p for p in processes() if p[2] == sid and p[1] not in "ZX"]


LEFT_RUNNING = [
    pytest.param("bash -c 'trap \"\" HUP INT TERM; exec sleep 3101' &", id="ignores-hup-int-term"),
    pytest.param("(trap '' HUP; sleep 3102) &", id="subshell-ignoring-hup"),
    pytest.param("nohup sleep 3103 >/dev/null 2>&1 &", id="nohup"),
    pytest.param("sleep 3104 & disown", id="disowned"),
    pytest.param("sleep 3105 &", id="background-job"),
    pytest.param("sleep 3106 & sleep 0.2; kill -STOP $!", id="stopped-job"),
    pytest.param("set -m; (sleep 3107 & sleep 3108) &", id="job-with-children"),
    pytest.param("trap '' HUP TERM; sleep 3109 &", id="shell-ignores-hup-term"),
]


@pytest.mark.parametrize("command", LEFT_RUNNING)
def test_close_leaves_no_process_of_the_session(command):
    s = Bash("sweep")
    sid = s.pty.pid
    assert s.send(command + "\necho started-$((1))\n", "started-1", 5)
    # A child still in its exec shows no command line yet: wait for the sleep itself.
    started = wait_for(lambda: [p for p in living(sid) if "sleep 31" in p[3]], timeout=5)
    assert started, living(sid)
    s.close()
    assert living(sid) == []
    assert s.status == "close" and s.pty is None


def test_all_of_them_at_once():
    s = Bash("sweep-all")
    sid = s.pty.pid
    for param in LEFT_RUNNING:
        s.send(param.values[0] + "\n", None)
    wait_for(lambda: sum("sleep 31" in p[3] for p in living(sid)) >= len(LEFT_RUNNING), timeout=10)
    s.close()
    assert living(sid) == []


def test_a_process_that_left_the_session_is_not_touched():
    # setsid makes a session of its own: it is no longer the terminal's, and close does not look there
    marker = f"sleep 3110.{os.getpid():07d}"  # two Pythons' suites may run this test at the same moment
    s = Bash("left")
    try:
        s.send(f"setsid {marker} >/dev/null 2>&1 < /dev/null &\necho started-$((1))\n", "started-1", 5)
        wait_for(lambda: [p for p in processes() if marker in p[3]], timeout=5)
        s.close()
        away = [p for p in processes() if marker in p[3] and p[1] not in "ZX"]
        assert len(away) == 1
    finally:
        for p in processes():
            if marker in p[3]:
                os.kill(p[0], signal.SIGKILL)


def test_close_after_the_shell_exited_still_ends_what_it_left():
    s = Bash("after-exit")
    sid = s.pty.pid
    s.send("nohup sleep 3111 >/dev/null 2>&1 &\nexit\n", None)
    wait_for(lambda: not s.alive, timeout=5)
    assert [p for p in living(sid) if "sleep 3111" in p[3]]
    s.close()
    assert living(sid) == []
    assert s.exit_status == 0


def test_the_host_session_is_never_swept():
    # a child of the host in the host's own session survives every close
    keeper = subprocess.Popen(["sleep", "3112"])
    try:
        for _ in range(3):
            Bash("host").close()
        time.sleep(0.1)
        assert keeper.poll() is None
    finally:
        keeper.kill()
        keeper.wait()
