"""send: the four modes, the timeout rules and message, and the search."""
import threading
import time

import pytest

from .sessionkit import Loopback, replying


@pytest.fixture
def loop():
    sessions = []

    def make(*chunks):
        s = replying(*chunks)
        sessions.append(s)
        return s

    yield make
    for s in sessions:
        s.close()


@pytest.mark.parametrize(
    "answer, expect, timeout, message",
    [
        (["no route to host"], "login:", 0.2,
         "Did not received 'login:' within [0.2]s, buf tails [no route to host]"),
        (["ok"], ("ok", "done"), 0.3,
         "Did not received '['done']' within [0.3]s, buf tails [ok]"),
        (["ok"], ("ok", "done", "ok"), 0.2,
         "Did not received '['done']' within [0.2]s, buf tails [ok]"),
        ([], ["x", "y"], 0.2, "Did not received '['x', 'y']' within [0.2]s, buf tails []"),
        (["a" * 10, "0123456789" * 3], "zz", 1,
         "Did not received 'zz' within [1]s, buf tails [" + "0123456789" * 3 + "]"),
        (["tail\r\n"], "zz", 0.1, "Did not received 'zz' within [0.1]s, buf tails [tail\r\n]"),
    ],
)
def test_timeout_message(loop, answer, expect, timeout, message):
    s = loop(*answer)
    started = time.monotonic()
    with pytest.raises(Exception) as info:
        s.send("cmd\n", expect, timeout)
    elapsed = time.monotonic() - started
    assert type(info.value) is Exception
    assert str(info.value) == message
    assert timeout <= elapsed < timeout + 0.5
    # state afterwards: command kept, buffer kept, no phrase recorded
    assert s._cmd == "cmd\n" and s.buf == "".join(answer) and s.phrase == ""


def test_all_of_lists_every_missing_phrase(loop):
    s = loop("b")
    with pytest.raises(Exception) as info:
        s.send("cmd\n", ("a", "b", "c", "a"), timeout=0.2)
    text = str(info.value)
    assert text in (
        "Did not received '['a', 'c']' within [0.2]s, buf tails [b]",
        "Did not received '['c', 'a']' within [0.2]s, buf tails [b]",
    )


def test_missing_zero_or_negative_timeout_means_ten():
    cases = {"omitted": None, "0": 0, "-5": -5, "None": None, "False": False, "0.0": 0.0}
    results = {}

    def run(label, value):
        s = replying("nothing here")
        try:
            started = time.monotonic()
            try:
                if label == "omitted":
                    s.send("cmd\n", "login:")
                else:
                    s.send("cmd\n", "login:", timeout=value)
            except Exception as e:
                results[label] = (str(e), time.monotonic() - started)
        finally:
            s.close()

    threads = [threading.Thread(target=run, args=item) for item in cases.items()]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert set(results) == set(cases)
    for label, (message, elapsed) in results.items():
        assert message == "Did not received 'login:' within [10]s, buf tails [nothing here]", label
        assert 10 <= elapsed < 11, label


@pytest.mark.parametrize("expect", ["", [], (), None, False, 0, {}])
def test_empty_expect_returns_true_at_once(loop, expect):
    s = loop("whatever")
    started = time.monotonic()
    assert s.send("cmd\n", expect) is True
    assert time.monotonic() - started < 0.005
    assert s.pty.writes[-1] == "cmd\n"


@pytest.mark.parametrize(
    "answer, expect, found",
    [
        # the first listed phrase present wins, whatever came first
        (["y then x"], ["x", "y"], "x"),
        (["only y"], ["x", "y"], "y"),
        (["anything"], ["", "x"], ""),
        (["ready"], "ready", "ready"),
    ],
)
def test_single_and_any_of_return_the_phrase(loop, answer, expect, found):
    s = loop(*answer)
    started = time.monotonic()
    assert s.send("cmd\n", expect, timeout=2) == found
    assert s.phrase == found
    assert time.monotonic() - started < 0.5


class Phrases(list):
    pass


class Needs(tuple):
    pass


def test_list_and_tuple_subtypes_choose_the_mode(loop):
    s = loop("beta alpha")
    assert s.send("cmd\n", Phrases(["alpha", "beta"]), timeout=2) == "alpha"
    assert s.send("cmd\n", Needs(("beta", "alpha", "beta")), timeout=2) is True
    # all-of leaves the phrase of the last single or any-of call alone
    assert s.phrase == "alpha"


def test_all_of_keeps_phrases_seen_in_earlier_polls(loop):
    s = Loopback("late")
    s.answer = lambda cmd: ["first", (0.1, " second")]
    try:
        started = time.monotonic()
        assert s.send("cmd\n", ("first", "second"), timeout=2) is True
        assert 0.1 <= time.monotonic() - started < 1
    finally:
        s.close()


@pytest.mark.parametrize(
    "cmd, chunks, phrase, seen",
    [
        # a phrase split over chunks that arrive in different polls
        ("cmd\n", ["xxlog", (0.05, "in: ")], "login:", True),
        ("cmd\n", ["a", (0.03, "b"), (0.06, "c"), (0.09, "d"), (0.12, "e")], "abcde", True),
        # the echo is not part of buf, not even its end
        ("say ab\n", ["c"], "abc", False),
        ("say ab\n", ["c"], "\nc", False),
        ("say ab\n", ["c"], "c", True),
        # code points of every width, in the text and in the phrase
        ("cmd\n", ["caf", (0.03, "\xe9 ok")], "caf\xe9", True),
        ("cmd\n", ["plain ascii"], "ascii\u20ac", False),
        ("cmd\n", ["plain ascii"], "\U0001f600", False),
        ("cmd\n", ["price 5", (0.03, "\u20ac, "), (0.06, "\U0001f600!")], "5\u20ac, \U0001f600", True),
        ("cmd\n", ["\u20ac", (0.03, "ab")], "ab", True),
        ("cmd\n", ["abc\x00def"], "c\x00d", True),
    ],
)
def test_phrase_search_over_arriving_chunks(cmd, chunks, phrase, seen):
    s = Loopback("chunks")
    s.answer = lambda c: chunks
    try:
        if seen:
            assert s.send(cmd, phrase, timeout=2) == phrase
        else:
            with pytest.raises(Exception, match="^Did not received"):
                s.send(cmd, phrase, timeout=0.3)
    finally:
        s.close()


@pytest.mark.parametrize(
    "expect",
    [5, b"ready", ["absent", 5], (5,), ("absent", b"x"), {"k": 1}],
)
def test_phrase_that_is_not_text_raises_the_runtime_type_error(loop, expect):
    s = loop("ready")
    phrases = expect if isinstance(expect, (list, tuple)) else [expect]
    bad = next(p for p in phrases if not isinstance(p, str))
    with pytest.raises(TypeError) as info:
        bad in "text"  # noqa: B015
    with pytest.raises(TypeError) as raised:
        s.send("cmd\n", expect, timeout=2)
    assert str(raised.value) == str(info.value)
    assert s._cmd == "cmd\n" and s.phrase == ""


def test_text_before_a_non_text_phrase_still_wins(loop):
    s = loop("ready")
    assert s.send("cmd\n", ["ready", 5], timeout=2) == "ready"


def test_send_on_closed_session(loop):
    s = loop("x")
    s.close()
    started = time.monotonic()
    with pytest.raises(Exception) as info:
        s.send("pwd\n", "x")
    assert str(info.value) == "Session is not open yet, could not send before open it"
    assert s._cmd == "pwd\n"
    assert time.monotonic() - started < 0.05


def test_arguments_by_name(loop):
    s = loop("ok")
    assert s.send(cmd="c\n", expect="ok", timeout=1) == "ok"


# With a real shell

def test_second_send_is_not_satisfied_by_the_first(session):
    assert session.send("echo first-$((1))\n", "first-1", timeout=3) == "first-1"
    with pytest.raises(Exception, match=r"^Did not received 'first-1' within \[0.3\]s"):
        session.send("echo second\n", "first-1", timeout=0.3)


def test_echo_of_the_command_does_not_count(session):
    with pytest.raises(Exception, match="^Did not received 'needle'"):
        session.send("echo hay # needle\n", "needle", timeout=0.3)


def test_large_output_before_the_phrase(session):
    assert session.send("yes | head -n 3000000; echo EN''D-MARK\n", "END-MARK", timeout=30) == "END-MARK"
    text = session.buf
    assert text.count("y\r\n") == 3000000


def test_shell_round_trip(session):
    assert session.send("echo $((40+2))\n", ["nope", "42"], timeout=3) == "42"
    assert session.phrase == "42"
    assert session.send("echo a; echo b\n", ("a\r\n", "b\r\n"), timeout=3) is True
