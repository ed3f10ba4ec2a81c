"""capture: the text between two markers of the runtime's own patterns."""
import re

import pytest

from .sessionkit import Loopback, replying


@pytest.fixture
def showing():
    sessions = []

    def make(text, cmd="cmd\n"):
        s = replying(text)
        sessions.append(s)
        s.send(cmd, text[-1:] if text else "", timeout=2)
        assert s.buf == text
        return s

    yield make
    for s in sessions:
        s.close()


@pytest.mark.parametrize(
    "text, start, end, value",
    [
        # the default end is one line feed; the CR before it is stripped
        ("ver: 1.2.3\r\nok\r\n", "ver:", None, "1.2.3"),
        # patterns: a dot matches any character
        ("vXr: 5\n", "v.r:", None, "5"),
        # "$" anchors at the text end (before a final line feed), so the
        # dollar sign in the first line is not what matches
        ("total$ 5\ntotal\n", "total$", None, ""),
        ("total$ 5\ntotal\n", re.escape("total$"), None, "5"),
        # an empty start matches at 0
        ("  first line \r\nsecond\n", "", None, "first line"),
        # an end that matches the empty text at once
        ("ver: 1.2.3\n", "ver:", "", ""),
        ("ver: 1.2.3\n", "ver:", "x*", ""),
        # NUL characters go, inner white space stays
        ("id:\x00a\x00b  c\x00\r\n", "id:", None, "ab  c"),
        # the first start match counts, and the first end after it
        ("k=1;k=2;\n", "k=", ";", "1"),
        (" a:1 b:2\n", r"b:", r"\n", "2"),
        (" a:1 b:2\n", re.compile("a:"), re.compile(" "), "1"),
    ],
)
def test_capture_between_markers(showing, text, start, end, value):
    s = showing(text)
    got = s.capture(start) if end is None else s.capture(start, end)
    assert got == value


def test_positions_count_after_the_skipped_echo(showing):
    # the echo holds "ver:" too; buf does not
    s = showing("ver: 9\n", cmd="show ver:\n")
    assert s.capture("ver:") == "9"
    assert s.capture(start_string="ver:", end_string="$") == "9"


@pytest.mark.parametrize(
    "text, start, end, message",
    [
        ("version 1\n", "ver:", None, "Not found star_string [ver:]"),
        ("ver: 1.2.3", "ver:", None, "Not found end_string [\\n]"),
        ("ver: 1\n", "ver:", "END", "Not found end_string [END]"),
        ("ver: 1\n", re.compile("zzz"), None, "Not found star_string [re.compile('zzz')]"),
    ],
)
def test_not_found_messages(showing, text, start, end, message):
    s = showing(text)
    with pytest.raises(Exception) as info:
        s.capture(start) if end is None else s.capture(start, end)
    assert type(info.value) is Exception
    assert str(info.value) == message


def test_invalid_pattern_raises_the_runtime_error(showing):
    s = showing("x\n")
    with pytest.raises(re.error):
        s.capture("(")


def test_capture_on_closed_session_sees_empty_text():
    s = Loopback("closed")
    s.close()
    assert s.capture("", "") == ""
    with pytest.raises(Exception, match=r"^Not found star_string \[x\]$"):
        s.capture("x")


def test_capture_after_a_real_command(session):
    session.send("printf 'ver: %s\\r\\nok\\r\\n' 1.2.$((1+2))\n", "ok", timeout=3)
    assert session.capture("ver:") == "1.2.3"
