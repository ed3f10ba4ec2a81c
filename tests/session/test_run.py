"""run: a command's exit status and what it printed, whatever the command is and whatever the shell's
prompts look like."""
import os
import re
import threading

import pytest

from orlith.session.bash import Bash, RunResult

from .sessionkit import RecordingLogger, wait_for

ESC = "\x1b"

# command, returncode, output
COMMANDS = [
    pytest.param("echo hi", 0, "hi\n", id="one-line"),
    pytest.param("false", 1, "", id="failing"),
    pytest.param("(exit 7)", 7, "", id="status-7"),
    pytest.param("printf abc", 0, "abc", id="no-line-end"),
    pytest.param("echo out; echo err >&2", 0, "out\nerr\n", id="stderr-too"),
    pytest.param("for i in 1 2\ndo\n  echo line $i\ndone\n(exit 3)", 3, "line 1\nline 2\n", id="several-lines"),
    pytest.param("cat <<EOF\nhello\n  world\nEOF", 0, "hello\n  world\n", id="here-document"),
    pytest.param("echo 'it'\\''s' \"$((6*7))\" '!x' \\\\ \"\\$HOME\"", 0, "it's 42 !x \\ $HOME\n", id="quoting"),
    pytest.param("echo é€😀; printf 'a\\tb\\n'", 0, "é€😀\na\tb\n", id="wide-text"),
    # what the terminal adds is gone: colours, titles, cursor moves, CR LF; a lone CR stays
    pytest.param("printf '\\033[1;31mred\\033[0m \\033]0;title\\007x\\033[K\\n50%%\\r60%%\\n'", 0,
                 "red x\n50%\r60%\n", id="control-sequences"),
    pytest.param("printf 'a\\r\\n'", 0, "a\r\n", id="printed-cr-lf"),
    # output that looks like the session's marks or prompts is output
    pytest.param("printf '\\033]133;D;0;orlith=1\\007done\\n'; echo '$ '; printf '\\033]133;C;orlith=2\\007'", 0,
                 "done\n$ \n", id="fake-marks"),
    pytest.param("echo 'orlith=%s' ';orlith=' 'builtin printf'; PS1='$ '", 0,
                 "orlith=%s ;orlith= builtin printf\n", id="own-line-text"),
]


@pytest.mark.parametrize("command, returncode, output", COMMANDS)
def test_status_and_clean_output(session, command, returncode, output):
    r = session.run(command)
    assert type(r) is RunResult
    assert (r.command, r.returncode, r.output) == (command, returncode, output)
    # the shell is at its prompt again and nothing of the command is left
    assert session.run("echo next").output == "next\n"


def test_a_syntax_error_is_the_commands_failure(session):
    r = session.run('echo "unclosed')
    assert r.returncode == 2 and "unexpected EOF while looking for matching" in r.output
    assert session.run("echo next").output == "next\n"


@pytest.mark.parametrize("width", [4000, 20_000, 100_000])
def test_commands_of_any_length(session, width):
    r = session.run("echo " + "x" * width + " | wc -c")
    assert (r.returncode, r.output) == (0, f"{width + 1}\n")


def test_the_shell_state_carries_over(session, tmp_path):
    assert session.run(f"cd {tmp_path} && x=5").returncode == 0
    assert session.run("echo $x $PWD").output == f"5 {tmp_path}\n"
    # a previous status does not leak into the next result
    assert session.run("false").returncode == 1
    assert session.run("true").returncode == 0


def test_a_large_output_comes_whole(session):
    r = session.run("seq 1 200000", timeout=30)
    assert r.returncode == 0
    assert r.output == "".join(f"{i}\n" for i in range(1, 200001))


def test_result_repr_reads_like_completed_process(session):
    assert repr(session.run("echo hi")) == "RunResult(command='echo hi', returncode=0, output='hi\\n')"


@pytest.fixture
def home_with(monkeypatch, tmp_path):
    def make(bashrc):
        home = tmp_path / "home"
        home.mkdir()
        (home / ".bashrc").write_text(bashrc)
        monkeypatch.setenv("HOME", str(home))
        return home

    return make


BASHRCS = [
    pytest.param("PS1='\\u@\\h:\\w\\$ '\nPS2='... '\n", id="plain"),
    # prompts that print what the marks look like, span lines, or carry their own control sequences
    pytest.param("PS1='\\[\\e]133;D;0;orlith=1\\a\\]$ \\n> '\nPS2='$ '\n", id="mark-like-prompt"),
    pytest.param("PROMPT_COMMAND='echo ran-$((1))'\nPS1='\\[\\e[32m\\]ok\\[\\e[0m\\]> '\n", id="prompt-command"),
    pytest.param("bind 'set enable-bracketed-paste off'\nPS0='before\\n'\n", id="no-bracketed-paste-ps0"),
    pytest.param("set -o vi\nHISTCONTROL=ignoreboth\nalias printf=false eval=false\n", id="vi-mode-and-aliases"),
    pytest.param("printf() { echo shadowed; }\neval() { echo shadowed; }\n", id="functions-named-like-builtins"),
]


@pytest.mark.parametrize("bashrc", BASHRCS)
def test_the_users_start_up_file_does_not_matter(home_with, bashrc):
    home_with(bashrc)
    with Bash("rc") as b:
        r = b.run("echo hi; (exit 4)")
        assert (r.returncode, r.output) == (4, "hi\n")
        assert b.run("for i in 1 2\ndo echo $i\ndone").output == "1\n2\n"


READERS = [
    pytest.param("read -r x; echo got-$x", "abc", "got-abc\n", id="read-line-end-added"),
    pytest.param("read -r -p 'name? ' x; echo hello $x", "world\n", "name? hello world\n", id="read-with-prompt"),
    pytest.param("head -n1", "first\nsecond\n", "first\n", id="head-leaves-a-line"),
    pytest.param("read -r a; read -r b; echo $b-$a", "1\n2\n", "2-1\n", id="two-lines"),
    pytest.param("read -r -s pw; echo ${#pw}", "secret\n", "6\n", id="silent-read"),
    pytest.param("read -r x; echo $x", "é 😀", "é 😀\n", id="wide-text"),
]


@pytest.mark.parametrize("command, given, output", READERS)
def test_input_answers_a_command_that_reads_the_terminal(session, command, given, output):
    r = session.run(command, input=given)
    # the terminal did not echo the input: the output is what the command printed
    assert (r.returncode, r.output) == (0, output)
    assert session.run("echo next").output == "next\n"


def test_input_the_command_did_not_read_never_runs(session, tmp_path):
    flag = tmp_path / "ran"
    assert session.run("true", input=f"touch {flag}\necho typed\n").output == ""
    assert session.run("echo next").output == "next\n"
    assert not flag.exists()


def test_input_behind_a_long_command(session):
    r = session.run("read -r x; echo ${#x}-$x # " + "y" * 6000, input="z" * 3000)
    assert (r.returncode, r.output) == (0, "3000-" + "z" * 3000 + "\n")


def test_an_answer_written_from_another_thread_reaches_the_command(session):
    # the terminal echoes what is written while the command runs, as it shows it
    timer = threading.Timer(0.3, session.write, ("abc\n",))
    timer.start()
    try:
        r = session.run("read -r x; echo got-$x", timeout=5)
    finally:
        timer.join()
    assert (r.returncode, r.output) == (0, "abc\ngot-abc\n")


@pytest.mark.parametrize(
    "given, message",
    [
        ("a\x03b", "its input may hold text and line ends only"),
        ("\x04", "its input may hold text and line ends only"),
        ("x" * 4000, "its input is longer than 3072 bytes, what the terminal holds"),
    ],
)
def test_input_that_the_terminal_would_act_on_is_refused(session, given, message):
    with pytest.raises(Exception) as info:
        session.run("cat", input=given)
    assert type(info.value) is Exception and str(info.value) == f"Could not run 'cat': {message}"
    assert session.run("echo next").output == "next\n"


def test_a_command_with_nul_is_refused(session):
    with pytest.raises(Exception, match="^Could not run 'echo a\x00b': it holds a NUL character$"):
        session.run("echo a\x00b")


@pytest.mark.parametrize("command, given", [(5, None), (None, None), ("cat", b"x")])
def test_command_and_input_are_texts(session, command, given):
    with pytest.raises(TypeError):
        session.run(command, input=given)


def test_timeout_interrupts_and_the_shell_goes_on(session):
    with pytest.raises(Exception) as info:
        session.run("echo started; sleep 30", timeout=0.5)
    assert type(info.value) is Exception
    assert str(info.value) == ("Did not finish 'echo started; sleep 30' within [0.5]s: interrupted, "
                               "the shell takes commands again, output tails [started\n]")
    assert session.run("echo $((6*7))").output == "42\n"


def test_timeout_of_a_command_that_ignores_the_interrupt_says_so(session):
    with pytest.raises(Exception) as info:
        session.run("trap '' INT; sleep 6.5; trap - INT", timeout=0.3)
    assert str(info.value).startswith("Did not finish 'trap '' INT; sleep 6.5; trap - INT' within [0.3]s: it "
                                      "ignores the interrupt and still runs: the shell takes no commands until "
                                      "it ends, output tails [")
    # once it has ended the shell takes commands again
    wait_for(lambda: session.alive and _free(session), timeout=10)
    assert session.run("echo back").output == "back\n"


def _free(session):
    try:
        return session.run("true", timeout=0.2).returncode == 0
    except Exception as e:
        assert str(e).startswith("Did not start 'true'"), str(e)
        return False


def test_a_busy_shell_gets_nothing_typed(session, tmp_path):
    flag = tmp_path / "ran"
    session.send("echo sleeping-$((1)); sleep 1.5\n", "sleeping-1")
    with pytest.raises(Exception) as info:
        session.run(f"touch {flag}", timeout=0.3)
    assert str(info.value) == (f"Did not start 'touch {flag}' within [0.3]s: the shell is still busy with an "
                               "earlier command; nothing was typed")
    # after the earlier command the shell runs only what it is given next
    assert session.run("sleep 2; echo late", timeout=10).output == "late\n"
    assert not flag.exists()


def test_missing_zero_or_negative_timeout_means_ten(session):
    for timeout in (None, 0, -1):
        assert session.run("echo ok", timeout).output == "ok\n"


def test_a_closed_session_refuses_like_write():
    s = Bash("closed")
    s.close()
    with pytest.raises(Exception, match="^Session is not open yet, could not send before open it$"):
        s.run("echo hi")


def test_run_logs_like_send(session):
    logger = RecordingLogger()
    session.set_logger(logger)
    session.run("echo logged-$((6*7))")
    texts = [str(c) for c in logger.calls]
    # the write marker, then the stamped chunks with the command's output among them
    assert re.fullmatch(r"\d\d:\d\d:\d\d\.\d\d\d\|", texts[0])
    assert "logged-42" in "".join(texts[1:])


def test_buf_after_run_is_the_terminal_text_without_the_echo(session):
    session.run("echo visible-$((1))")
    # the line's echo is skipped as after send; what is left is the terminal's text with its marks
    assert "visible-1\r\n" in session.buf
    assert "$((" not in session.buf


def test_a_shell_without_line_editing(home_with):
    home_with("set +o emacs +o vi\n")
    with Bash("plain") as b:
        assert (b.run("echo hi; (exit 2)").returncode, b.run("echo hi").output) == (2, "hi\n")
        b.send("echo sleeping-$((1)); sleep 30\n", "sleeping-1")
        assert b.interrupt(timeout=5) is True
        # input must be typed while readline holds the line, which such a shell never does
        with pytest.raises(Exception) as info:
            b.run("read -r x", timeout=0.3, input="a")
        assert str(info.value) == (
            "Did not start 'read -r x' within [0.3]s: the shell holds the terminal but is not at a prompt with "
            "line editing, which input and commands over 2048 bytes need (it runs builtins, or editing is off); "
            "nothing was typed")
        assert b.run("echo still").output == "still\n"
