"""What a station script leans on: long command lines, interrupting a command, the with block, and the
station-script guide's example script."""
import os
import re
import signal
import subprocess
import sys
import termios
from pathlib import Path

import psutil
import pytest

from orlith.session.bash import Bash

from .sessionkit import wait_for

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture(params=["unset", "dumb", "xterm"])
def term(request, monkeypatch):
    # bash inherits the host's environment: the terminal type decides how readline shows a long line
    if request.param == "unset":
        monkeypatch.delenv("TERM", raising=False)
    else:
        monkeypatch.setenv("TERM", request.param)
    return request.param


def settle(b):
    """Waits for a known prompt, so that no late start-up text lands before the next echo (bash may take
    longer than the half-second start-up pause on a busy machine). The quotes keep the prompt's text out
    of the command's echo."""
    b.send("PS1='ready''> '\n", "ready> ", 10)


@pytest.mark.parametrize("width", [79, 150, 1000, 4000])
def test_a_long_command_echoes_whole_so_buf_holds_all_of_its_output(term, width):
    with Bash("long") as b:
        settle(b)
        cmd = "echo " + "x" * width + "END\n"
        assert b.send(cmd, "END\r\n", 5) == "END\r\n"
        assert b.buf.count("x") == width
        # the output line is whole, right after the skipped echo (and the line's own control sequences)
        assert re.match(r"\n(\x1b\[\?2004l\r)?x{%d}END\r\n" % width, b.buf)


def test_the_window_is_wide_from_the_start(term):
    with Bash("cols") as b:
        settle(b)
        b.send("echo size=$(stty size)=$((1))\n", "=1\r")
        assert b.capture(r"size=(?=\d)", "=") == "24 8192"


INTERRUPTED = [
    pytest.param("sleep 30\n", id="sleeping"),
    pytest.param("while :; do echo tick; sleep 0.01; done\n", id="printing-in-a-loop"),
    pytest.param("yes tick\n", id="printing-flat-out"),
    pytest.param("cat\n", id="reading-the-terminal"),
    pytest.param('echo "unclosed\n', id="continuation-prompt"),
    pytest.param("", id="idle"),
]


def picture(session):
    # what held the terminal when an interrupt gave up: enough to tell a lost interrupt from a slow machine
    def proc(p):
        def read(name):
            try:
                return Path(f"/proc/{p.pid}/{name}").read_text().strip()
            except OSError as e:
                return repr(e)
        masks = [line for line in read("status").splitlines() if line.startswith(("SigBlk", "SigIgn", "SigCgt"))]
        return (p.pid, p.name(), p.status(), read("wchan"), read("syscall"), masks)
    shell = psutil.Process(session.pty.pid)
    modes = termios.tcgetattr(session.pty.fd)
    return (f"foreground group {os.tcgetpgrp(session.pty.fd)}, lflag {modes[3]:#x}, "
            f"shell {proc(shell)}, its processes {[proc(p) for p in shell.children(recursive=True)]}, "
            f"load {os.getloadavg()}, the buffer's end {session.buf[-200:]!r}")


@pytest.mark.parametrize("command", INTERRUPTED)
def test_interrupt_brings_the_shell_back(session, command):
    # The bound is for a loaded machine, not a speed (bench/session/interrupt.py measures that): a loop of
    # short commands may let several interrupts pass.
    for _ in range(3):
        if command:
            with pytest.raises(Exception, match="^Did not received 'never' within \\[0.3\\]s"):
                session.send(command, "never", 0.3)
        assert session.interrupt(timeout=30) is True, picture(session)
        assert session.buf == "" or "tick" not in session.buf
        assert session.send("echo $((6*7))\n", "42") == "42"
        assert "tick" not in session.buf and "unclosed" not in session.buf


@pytest.mark.parametrize("ignored", [[signal.SIGINT, signal.SIGQUIT], [signal.SIGINT, signal.SIGTERM]],
                         ids=["started-in-the-background", "more-ignored"])
def test_the_shell_starts_with_the_signals_at_their_defaults(ignored):
    # A host started by `&` in a script or by nohup ignores SIGINT; a shell that inherited it would pass it
    # on to every command, and no interrupt would stop one.
    before = {s: signal.signal(s, signal.SIG_IGN) for s in ignored}
    try:
        b = Bash("background")
    finally:
        for s, handler in before.items():
            signal.signal(s, handler)
    with b:
        status = dict(line.split(":\t") for line in
                      b.run("grep -E '^Sig(Ign|Blk):' /proc/self/status").output.splitlines())
        # bit n-1 is signal n; the C library keeps 32 and 33 for itself and lets no program change them
        own = 0b11 << 31
        assert {k: int(v, 16) & ~own for k, v in status.items()} == {"SigBlk": 0, "SigIgn": 0}
        with pytest.raises(Exception, match="^Did not finish 'sleep 30' within \\[0.5\\]s: interrupted"):
            b.run("sleep 30", timeout=0.5)
        assert b.run("echo $((6*7))").output == "42\n"


def test_interrupt_tells_when_the_program_ignores_it(session):
    session.send("trap '' INT; echo $((1+1))-started; sleep 2; trap - INT\n", "2-started")
    assert session.interrupt(timeout=0.5) is False
    # once the program is done the shell is idle, and an interrupt comes back at once
    assert session.interrupt(timeout=5) is True
    assert session.send("echo $((6*7))\n", "42") == "42"


@pytest.mark.parametrize("program", [
    pytest.param("trap '' INT; echo $((1+1))-started; sleep 1.5; trap - INT\n", id="shell-ignores"),
    pytest.param("bash -c 'trap \"\" INT; echo $((1+1))-started; sleep 1.5'\n", id="program-ignores"),
    # the terminal in the mode the shell's line editing uses: the interrupt also goes to the shell, which
    # waits for the program and must take no harm from it
    pytest.param("bash -c 'trap \"\" INT; stty -icanon -echo; echo $((1+1))-started; sleep 1.5; stty icanon echo'\n",
                 id="program-in-raw-mode-ignores"),
])
def test_an_ignored_interrupt_leaves_nothing_behind(session, program):
    assert session.run("history -c").returncode == 0  # what earlier shells of the test home left
    session.send(program, "2-started")
    assert session.interrupt(timeout=0.6) is False
    # a send typed while the program runs is the next thing the shell reads; nothing of the interrupt
    # comes before or after it
    assert session.send("echo $((6*7))\n", "42", 5) == "42"
    assert "interrupted" not in session.buf
    r = session.run("echo after-$((1))")
    assert (r.returncode, r.output) == (0, "after-1\n")
    assert session.send("sleep 0.5; echo quiet-$((1))\n", "quiet-1", 5) == "quiet-1"
    assert "interrupted" not in session.buf
    # no probe ever ran
    assert "interrupted-" not in session.run("history").output


def test_an_ignored_interrupt_types_nothing_a_reading_program_could_take(session):
    session.send("bash -c 'trap \"\" INT; echo $((1+1))-started; read -t 1.5 x; echo \"got[$x]\"'\n", "2-started")
    assert session.interrupt(timeout=0.6) is False
    wait_for(lambda: "got[" in session._get_buf(), timeout=5)
    assert "got[]" in session._get_buf()


@pytest.mark.parametrize("timeout", [None, 0, -1])
def test_interrupt_with_no_usable_timeout_waits_the_default(session, timeout):
    assert session.interrupt(timeout) is True


def test_interrupt_on_a_closed_session_refuses_like_write():
    s = Bash("closed")
    s.close()
    with pytest.raises(Exception, match="^Session is not open yet, could not send before open it$"):
        s.interrupt()


def children():
    return {p.pid for p in psutil.Process().children(recursive=True)}


class Boom(Exception):
    pass


@pytest.mark.parametrize("raises", [False, True])
def test_with_closes_on_leaving_and_lets_the_exception_go_on(raises):
    before = children()
    with pytest.raises(Boom) if raises else _nothing():
        with Bash("with") as b:
            assert b.status == "open" and b.thread.is_alive()
            thread, pid = b.thread, b.pty.pid
            assert b.send("echo $((6*7))\n", "42") == "42"
            if raises:
                raise Boom("the step failed")
    assert (b.status, b.pty, b.thread) == ("close", None, None)
    assert not thread.is_alive() and not psutil.pid_exists(pid)
    assert children() == before


def test_exit_returns_false_and_reopen_works():
    b = Bash("exit")
    assert b.__enter__() is b
    assert b.__exit__(Boom, Boom("x"), None) is False
    assert b.status == "close"
    b.open()
    with b:
        assert b.send("echo $((6*7))\n", "42") == "42"
    assert b.status == "close"


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def guide_script():
    begin, end = "<!-- station-script:begin -->", "<!-- station-script:end -->"
    text = (ROOT / "docs" / "station-scripts.md").read_text()
    if begin not in text:
        pytest.fail("the station-script guide has no script between its markers")
    block = text.split(begin, 1)[1].split(end, 1)[0]
    return block.split("```python\n", 1)[1].rsplit("```", 1)[0]


def guide_printed():
    """The lines the guide says its script prints: the first plain block after the script."""
    text = (ROOT / "docs" / "station-scripts.md").read_text()
    after = text.split("<!-- station-script:end -->", 1)[1]
    return after.split("```\n", 2)[1].splitlines()


@pytest.mark.parametrize("term_value", [None, "xterm"], ids=["term-unset", "xterm"])
def test_the_guide_example_script_runs_as_written(tmp_path, term_value):
    script = tmp_path / "station.py"
    script.write_text(guide_script())
    env = dict(os.environ)
    env.pop("TERM", None)
    if term_value:
        env["TERM"] = term_value
    if os.environ.get("ORLITH_SANITIZER_PRELOAD"):
        env["LD_PRELOAD"] = os.environ["ORLITH_SANITIZER_PRELOAD"]
    done = subprocess.run([sys.executable, str(script)], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout.splitlines() == guide_printed()
    assert done.stdout.splitlines() == [
        "step failed: Did not finish 'sleep 30' within [1]s: interrupted, the shell takes commands again, "
        "output tails []",
        "shell ended: returncode 3, alive False, exit_status 3",
        "send failed: The shell has ended with exit status 3, could not send echo hi",
        "threading is done",
        "serial SN-4042",
        "session is close",
    ]
    log = (tmp_path / "station.log").read_bytes().decode()
    # the output behind the mark that run's line printed, on a line with its time prefix
    assert re.search(r"\d\d:\d\d:\d\d\.\d\d\d\|\x1b\]133;C;orlith=\d+\x07serial: SN-4042\r\n", log)
