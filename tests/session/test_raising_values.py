"""Values whose truth test, comparison, hash, length or text form raises: the session lets that very
exception out (or does what it does for any failure at that point), never a result, never a SystemError."""
import psutil
import pytest

from orlith.session.bash import Bash


class Boom(Exception):
    pass


def boom(*args):
    raise Boom("boom")


class BadBool:
    __bool__ = boom


class BadLen:
    __len__ = boom


class BadText:
    """Counts as given, but has no text form (and is no text to write)."""

    __str__ = boom
    __repr__ = boom


class BadTextStr(str):
    __str__ = boom
    __repr__ = boom


class BadHashStr(str):
    __hash__ = boom


class BadLeFloat(float):
    __le__ = boom


class BadStrFloat(float):
    __str__ = boom
    __repr__ = boom


@pytest.fixture(scope="module")
def shell():
    s = Bash("raising")
    yield s
    s.close()


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda s: s.write(BadBool()), id="write-cmd-truth"),
        pytest.param(lambda s: s.write(BadLen()), id="write-cmd-length"),
        # the terminal refuses it, and the failure message needs its text form
        pytest.param(lambda s: s.write(BadText()), id="write-cmd-text"),
        pytest.param(lambda s: s.send(BadBool(), "x"), id="send-cmd-truth"),
        pytest.param(lambda s: s.send(BadLen(), "x"), id="send-cmd-length"),
        pytest.param(lambda s: s.send("true\n", BadBool()), id="send-expect-truth"),
        pytest.param(lambda s: s.send("true\n", "never", BadBool()), id="send-timeout-truth"),
        pytest.param(lambda s: s.send("true\n", "never", BadLeFloat(0.05)), id="send-timeout-compare"),
        pytest.param(lambda s: s.send("true\n", "never", BadStrFloat(0.05)), id="send-timeout-text"),
        pytest.param(lambda s: s.send("true\n", (BadHashStr("x"),), 0.05), id="send-all-of-hash"),
        pytest.param(lambda s: s.send("true\n", ("ok", BadTextStr("never")), 0.05), id="send-all-of-text"),
        pytest.param(lambda s: s.send("true\n", [BadTextStr("never")], 0.05), id="send-any-of-text"),
        pytest.param(lambda s: s.send("true\n", BadTextStr("never"), 0.05), id="send-single-text"),
        pytest.param(lambda s: s.capture(BadHashStr("a")), id="capture-start-hash"),
        pytest.param(lambda s: s.capture(BadTextStr("never")), id="capture-start-text"),
        pytest.param(lambda s: s.capture("", BadTextStr("never")), id="capture-end-text"),
        pytest.param(lambda s: s.capture("", BadHashStr("x")), id="capture-end-hash"),
        pytest.param(lambda s: s.logging(BadText()), id="logging-msg-text"),
        pytest.param(lambda s: s.interrupt(BadBool()), id="interrupt-timeout-truth"),
        pytest.param(lambda s: s.interrupt(BadLeFloat(1)), id="interrupt-timeout-compare"),
    ],
)
def test_the_values_own_exception_comes_out(shell, call):
    shell.output = True
    try:
        with pytest.raises(Boom):
            call(shell)
    finally:
        shell.output = False
    # and the session goes on working
    assert shell.send("echo $((6*7))\n", "42", 5) == "42"


@pytest.mark.parametrize(
    "attribute, value, call",
    [
        ("output", BadBool(), lambda s: s.write("true\n")),
        ("output", BadBool(), lambda s: s.logging("x")),
        ("_cmd", BadLen(), lambda s: s.buf),
    ],
)
def test_attributes_with_raising_values(shell, attribute, value, call):
    saved = getattr(shell, attribute)
    setattr(shell, attribute, value)
    try:
        with pytest.raises(Boom):
            call(shell)
    finally:
        setattr(shell, attribute, saved)


class Watched(Bash):
    def logging(self, msg):
        self.seen = getattr(self, "seen", []) + [msg]
        super().logging(msg)


@pytest.mark.parametrize("name", [BadBool(), BadText()], ids=["truth", "text"])
def test_a_name_the_thread_cannot_take_fails_open_as_a_later_step_does(name):
    # The thread is made after the child started: the failure is logged, the session is "open" without
    # a process, and the child that was started does not stay behind.
    before = {p.pid for p in psutil.Process().children(recursive=True)}
    s = Watched(name)
    try:
        assert (s.status, s.pty, s.thread) == ("open", None, None)
        assert len(s.seen) == 1 and isinstance(s.seen[0], Boom)
        assert {p.pid for p in psutil.Process().children(recursive=True)} - before == set()
        with pytest.raises(Exception, match="^Trying to send "):
            s.write("true\n")
    finally:
        s.close()
    assert s.status == "close"


@pytest.mark.filterwarnings("ignore::pytest.PytestUnhandledThreadExceptionWarning")
def test_an_output_flag_without_truth_value_stops_the_reader_not_the_constructor():
    s = Bash("flag", output=BadBool())
    try:
        assert s.status == "open"
        s.thread.join(2)  # ends at the first chunk, as any failure of logging does
        assert not s.thread.is_alive()
        with pytest.raises(Boom):
            s.write("true\n")
    finally:
        s.close()
