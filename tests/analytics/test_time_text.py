"""Time texts of the request turned into window bounds by `_parse_datetime`."""
from __future__ import annotations

from datetime import datetime

import pytest

from orlith.httpd.dutlab import passrate_api as api

FULL = "%Y-%m-%d %H:%M:%S"
DAY = "%Y-%m-%d"
MILLION = 1_000_000


def runtime_parse(time_str, is_end=False):
    """What the runtime's own parser makes of the text, written out in plain Python."""
    if not time_str:
        return None
    text = time_str.replace("T", " ").replace("Z", "").split(".")[0]
    try:
        return datetime.strptime(text, FULL)
    except ValueError:
        pass
    try:
        day = datetime.strptime(text, DAY)
    except ValueError:
        return None
    return day.replace(hour=23, minute=59, second=59) if is_end else day


def outcome(fn, *args, **kwargs):
    try:
        return ("value", fn(*args, **kwargs))
    except Exception as e:  # noqa: BLE001 - the kind of failure is what is compared
        return ("raises", type(e))


D = datetime


@pytest.mark.parametrize("text, is_end, want", [
    ("2024-03-05T08:09:10.123Z", False, D(2024, 3, 5, 8, 9, 10)),
    ("2024-03-05T08:09:10.123Z", True, D(2024, 3, 5, 8, 9, 10)),
    ("2024-03-05", True, D(2024, 3, 5, 23, 59, 59)),
    ("2024-03-05", False, D(2024, 3, 5, 0, 0, 0)),
    ("2024-03-05 00:00:00", True, D(2024, 3, 5, 0, 0, 0)),
    ("2024-3-5 8:09:10", False, D(2024, 3, 5, 8, 9, 10)),
    ("2024-3-5", True, D(2024, 3, 5, 23, 59, 59)),
    ("2024-03-05 08:09", False, None),                   # no seconds
    ("2024-03-05 08:09", True, None),
    ("2024/03/05", False, None),
    ("05-03-2024", False, None),
    ("2024-02-30", True, None),
    ("2024-02-29", True, D(2024, 2, 29, 23, 59, 59)),
    ("2023-02-29", False, None),
    ("2024-03-05 24:00:00", False, None),
    ("2024-03-05T08:09:10+08:00", False, None),          # offset without fraction stays and spoils the text
    ("2024-03-05T08:09:10.5+08:00", False, D(2024, 3, 5, 8, 9, 10)),  # the fraction cut takes the offset along
    ("2024-03-05T08:09:10Z", True, D(2024, 3, 5, 8, 9, 10)),           # UTC taken as written
    ("2024-03-05Z", True, D(2024, 3, 5, 23, 59, 59)),
    ("2024-03-05.999", True, D(2024, 3, 5, 23, 59, 59)),
    ("2024-03-05TT08:09:10", False, D(2024, 3, 5, 8, 9, 10)),          # every T, a run of blanks
    ("2024-03-05\t\n 08:09:10", False, D(2024, 3, 5, 8, 9, 10)),
    ("2024-03-05\u300008:09:10", False, D(2024, 3, 5, 8, 9, 10)),      # ideographic space
    ("2024-03-05t08:09:10", False, None),                # only the capital letters are special
    ("2024-03-05 08:09:10z", False, None),
    ("\uff12\uff10\uff12\uff14-03-05", False, D(2024, 3, 5)),          # fullwidth digits in the year
    ("2024-03-05 \u0668:\u0669:\u0661", False, D(2024, 3, 5, 8, 9, 1)),  # Arabic-Indic one-digit fields
    ("2024-03-05\x00", True, None),
    ("2024-03-05 08:09:10.\ud800", False, D(2024, 3, 5, 8, 9, 10)),
    (" ", False, None),
    (" ", True, None),
])
def test_stated_cases(text, is_end, want):
    got = api._parse_datetime(text, is_end)
    assert got == want
    if want is not None:
        assert type(got) is datetime and got.tzinfo is None and got.microsecond == 0


TEXTS = [
    # shapes that parse
    "2024-03-05", "2024-03-05 08:09:10", "2024-03-05T08:09:10", "2024-03-05T08:09:10Z",
    "2024-03-05T08:09:10.123456Z", "2024-03-05 08:09:10.", "2024-3-5", "2024-3-5 8:9:1", "2024-03-05 8:09:10",
    "2024-12-31 23:59:59", "0001-01-01", "9999-12-31", "9999-12-31 23:59:59", "2024-02-29", "2000-02-29",
    "2024-03- 5", "2024-03-05 08:09:59", "2024-03-05 00:00:00", "2024-03-05ZT08:09:10", "Z2024-03-05",
    "2024-03-05.5+08:00", "2024-03-05T08:09:10.5-05:30", "2024-03-05T08:09:10.123+0800",
    # runs of white space of every kind between date and time
    "2024-03-05  08:09:10", "2024-03-05\t08:09:10", "2024-03-05\n08:09:10", "2024-03-05\r\n08:09:10",
    "2024-03-05\x0b\x0c08:09:10", "2024-03-05\x1c08:09:10", "2024-03-05\x8508:09:10", "2024-03-05\xa008:09:10",
    "2024-03-05\u200208:09:10", "2024-03-05\u202808:09:10", "2024-03-05\u300008:09:10",
    "2024-03-05\u3000\t \n08:09:10", "2024-03-05TT08:09:10", "2024-03-05 T08:09:10",
    # characters that look like separators but are not white space
    "2024-03-05\u200b08:09:10", "2024-03-05\ufeff08:09:10", "2024-03-05\u180e08:09:10", "2024-03-05_08:09:10",
    # digits of other scripts
    "\u0662\u0660\u0662\u0664-03-05", "\u0662\u0660\u0662\u0664-\u0660\u0663-\u0660\u0665",
    "\uff12\uff10\uff12\uff14-03-05", "2024-03-1\uff15", "2024-03-0\uff15", "2024-\uff11\uff12-01",
    "\u0968\u0966\u0968\u096a-03-05", "2024-03-05 \u0668:\u0669:\u0661", "2024-03-05 \u0660\u0668:09:10",
    "\u00b2\u2070\u00b2\u2074-03-05", "2024\uff0d03\uff0d05", "\U0001d7da\U0001d7d8\U0001d7da\U0001d7dc-03-05",
    # dates and times that do not exist or do not fit
    "2024-02-30", "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10", "2024-03-00",
    "2024-03-32", "0000-01-01", "2024-03-05 24:00:00", "2024-03-05 23:60:00", "2024-03-05 23:59:60",
    "2024-03-05 23:59:61", "2024-03-05 -1:00:00",
    # missing or extra pieces
    "2024-03-05 08:09", "2024-03-05 08", "2024-03", "2024", "24-03-05", "02024-03-05", "2024-003-05",
    "2024- 3-05", "2024-03-005", "2024-03-05 008:09:10", "2024-03-05 08:09:10:11", "2024-03-0508:09:10",
    " 2024-03-05", "2024-03-05 ", "2024-03-05\n", "+2024-03-05", "-2024-03-05", "2024/03/05", "05-03-2024",
    "2024-03-05T08:09:10+08:00", "2024-03-05 08:09:10 +0800", "2024-03-05 08:09:10 UTC",
    "2024-03-05t08:09:10", "2024-03-05 08:09:10z", "2024-03-05 08:09:10 PM",
    # the fraction cut
    ".2024-03-05", "2024.03.05", "2024-03-05 08:09:10.123.456", "2024-03-05 08.09.10", ".", "..", "T", "Z", "TZ",
    # blanks, controls and surrogates
    " ", "  ", "\t", "\u3000", "\x00", "2024-03-05\x00", "2024-03-05\x0008:09:10", "2024\x00-03-05",
    "\ud800", "2024-03-05\ud800", "\udfff2024-03-05", "2024-03-05 08:09:10.\ud800", "2024-03-05\udc80 08:09:10",
    "yesterday", "now", "2024-03-05 08:09:10\u0301", "\U0001f600",
    # very long texts
    "2024-03-05" + " " * MILLION, "2024-03-05" + "\t" * MILLION + "08:09:10", "9" * MILLION,
    "2024-03-05 08:09:10." + "9" * MILLION, "T" * MILLION, "Z" * MILLION + "2024-03-05",
    "2024-03-05" + "x" * MILLION, ("2024-03-05 " * (MILLION // 11)).strip(),
]


@pytest.mark.parametrize("is_end", [False, True])
def test_agrees_with_the_runtime_parser(is_end):
    differ = []
    for text in TEXTS:
        want = runtime_parse(text, is_end)
        got = api._parse_datetime(text, is_end)
        if got != want or type(got) is not type(want):
            differ.append((ascii(text[:60]), want, got))
    assert differ == []


@pytest.mark.parametrize("is_end, end_of_day", [
    (True, True), (1, True), ("yes", True), ("false", True), ([0], True), (0.5, True),
    (False, False), (None, False), (0, False), ("", False), ([], False), ({}, False), (0.0, False),
])
def test_is_end_counts_when_it_is_a_non_empty_value(is_end, end_of_day):
    day = D(2024, 3, 5, 23, 59, 59) if end_of_day else D(2024, 3, 5)
    assert api._parse_datetime("2024-03-05", is_end) == day
    assert api._parse_datetime("2024-03-05", is_end=is_end) == day
    # a text with a time of day is taken as it stands, whatever is_end says
    assert api._parse_datetime("2024-03-05 07:00:00", is_end) == D(2024, 3, 5, 7)


def test_parameters_by_position_and_by_name():
    end = D(2024, 3, 5, 23, 59, 59)
    assert api._parse_datetime("2024-03-05") == D(2024, 3, 5)
    assert api._parse_datetime(time_str="2024-03-05") == D(2024, 3, 5)
    assert api._parse_datetime("2024-03-05", True) == end
    assert api._parse_datetime(time_str="2024-03-05", is_end=True) == end
    assert api._parse_datetime(is_end=True, time_str="2024-03-05") == end
    assert api._parse_datetime("2024-03-05", is_end=True) == end


@pytest.mark.parametrize("call", [
    lambda: api._parse_datetime(),
    lambda: api._parse_datetime(is_end=True),
    lambda: api._parse_datetime("2024-03-05", True, None),
    lambda: api._parse_datetime("2024-03-05", when=True),
    lambda: api._parse_datetime("2024-03-05", time_str="2024-03-06"),
])
def test_wrong_calls_fail_as_calls_do(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("value", [None, "", 0, 0.0, False, [], {}, (), set(), b""])
@pytest.mark.parametrize("is_end", [False, True])
def test_empty_values_give_none(value, is_end):
    assert api._parse_datetime(value, is_end) is None


@pytest.mark.parametrize("value", [
    5, -1, 1.5, True, ["2024-03-05"], ("2024-03-05",), {"start": "2024-03-05"}, {"2024-03-05"},
    b"2024-03-05", bytearray(b"2024-03-05"),
])
def test_non_text_values_fail_as_the_runtime_does(value):
    want = outcome(runtime_parse, value, True)
    assert want[0] == "raises" and want[1] in (AttributeError, TypeError)
    assert outcome(api._parse_datetime, value, True) == want


def test_a_text_subclass_is_read_as_text():
    class Stamp(str):
        pass

    assert api._parse_datetime(Stamp("2024-03-05T08:09:10Z")) == D(2024, 3, 5, 8, 9, 10)
    assert api._parse_datetime(Stamp("2024-03-05"), True) == D(2024, 3, 5, 23, 59, 59)
