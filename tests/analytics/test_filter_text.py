"""Filter texts split into values by `_split_multi_values`."""
from __future__ import annotations

import re
import sys

import pytest

from orlith.httpd.dutlab import passrate_api as api

SEPARATORS = r"[\s,;]+"


def runtime_split(value):
    """The runtime's own regular expression, written out in plain Python."""
    if not value:
        return []
    return [part for part in re.split(SEPARATORS, value) if part]


def outcome(fn, *args):
    try:
        return ("value", fn(*args))
    except Exception as e:  # noqa: BLE001 - the kind of failure is what is compared
        return ("raises", type(e))


@pytest.mark.parametrize("text, values", [
    ("A, B;C  D", ["A", "B", "C", "D"]),
    (",A,", ["A"]),
    (", ;;\t\n ,", []),
    ("A,A", ["A", "A"]),
    ("a,A", ["a", "A"]),
    ("ICT", ["ICT"]),
    ("  ICT  ", ["ICT"]),
    ("ICT\u3000FCT", ["ICT", "FCT"]),            # ideographic space
    ("ICT\xa0FCT\u2028PACK", ["ICT", "FCT", "PACK"]),
    ("ICT\uff0cFCT", ["ICT\uff0cFCT"]),          # a fullwidth comma is no separator
    ("ICT\u200bFCT", ["ICT\u200bFCT"]),          # nor a zero-width space
    ("ICT|FCT/PACK", ["ICT|FCT/PACK"]),
    ("M1 ;, M2", ["M1", "M2"]),
    ("%_,'\"", ["%_", "'\""]),                   # kept as written, whatever they mean to SQL
    ("A\x00B,C", ["A\x00B", "C"]),
    ("\ud800,\udfff x", ["\ud800", "\udfff", "x"]),
    ("0", ["0"]),
    (" ", []),
])
def test_stated_cases(text, values):
    got = api._split_multi_values(text)
    assert type(got) is list and got == values


def every_code_point():
    # Each code point between two letters: every one of them either splits or stays, as the runtime decides.
    return "".join("x" + chr(c) for c in range(sys.maxunicode + 1))


TEXTS = [
    "", "A", "A B", " A B ", "A,,,B", "A;;;B", "A , ; B", ",;", "\t\n\r\x0b\x0c", "\x1c\x1d\x1e\x1f",
    "A\x85B", "A\u1680B", "A\u2000B\u200aC", "A\u2029B", "A\u202fB\u205fC", "A\u3000\u3000B", "A\u180eB",
    "A\ufeffB", "A\u3001B", "A\uff1bB", "A\x00B", "\x00", "\ud800", "A\ud800 B", "A\U0001f600;B",
    "A," * 500_000, " " * 1_000_000, "x" * 1_000_000, "A" + "\u3000" * 1_000_000 + "B",
    every_code_point(),
]


def test_agrees_with_the_runtime_regex():
    differ = []
    for text in TEXTS:
        want, got = runtime_split(text), api._split_multi_values(text)
        if got != want:
            first = next((i for i, (a, b) in enumerate(zip(want, got)) if a != b), min(len(want), len(got)))
            differ.append((ascii(text[:40]), len(want), len(got), first,
                           ascii(want[first:first + 2]), ascii(got[first:first + 2])))
    assert differ == []


@pytest.mark.parametrize("value", [None, "", 0, 0.0, False, [], {}, (), b""])
def test_empty_values_give_an_empty_list(value):
    got = api._split_multi_values(value)
    assert type(got) is list and got == []


@pytest.mark.parametrize("value", [5, -1, 2.5, True, ["A", "B"], ("A",), {"A": 1}, {"A"}, b"A,B", bytearray(b"A")])
def test_non_text_values_fail_as_the_runtime_does(value):
    want = outcome(runtime_split, value)
    assert want[0] == "raises" and want[1] is TypeError
    assert outcome(api._split_multi_values, value) == want


def test_parameter_by_position_and_by_name():
    assert api._split_multi_values("A;B") == ["A", "B"]
    assert api._split_multi_values(value="A;B") == ["A", "B"]
    for call in (lambda: api._split_multi_values(), lambda: api._split_multi_values("A", "B"),
                 lambda: api._split_multi_values(text="A")):
        with pytest.raises(TypeError):
            call()


def test_each_call_gives_a_new_list():
    first = api._split_multi_values("A B")
    first.append("C")
    assert api._split_multi_values("A B") == ["A", "B"]
    empty = api._split_multi_values("")
    empty.append("X")
    assert api._split_multi_values("") == [] and api._split_multi_values(None) == []
