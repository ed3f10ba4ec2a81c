"""The time-text parser against datetime.strptime with the same two formats.

Input: one flag byte (bit 0: is_end, bits 1-2: the kind of value), then UTF-8 text.
"""
import atheris

with atheris.instrument_imports():
    import _strptime  # noqa: F401  (the runtime's parser that the module calls: coverage comes from here)

from datetime import datetime

api = None


def setup():
    global api
    from orlith.httpd.dutlab import passrate_api
    api = passrate_api


def model(text, is_end):
    if not text:
        return None
    text = text.replace("T", " ").replace("Z", "").split(".")[0]
    try:
        return datetime.strptime(text, "%Y-%m-%d %H:%M:%S")
    except ValueError:
        pass
    try:
        day = datetime.strptime(text, "%Y-%m-%d")
    except ValueError:
        return None
    return day.replace(hour=23, minute=59, second=59) if is_end else day


def test_one_input(data):
    if not data:
        return
    flags, text = data[0], data[1:].decode("utf-8", "replace")
    is_end = bool(flags & 1)
    kind = (flags >> 1) & 3
    if kind == 3:
        # Not a text: the runtime's type or attribute error, or none for an empty value.
        value = [int.from_bytes(data[1:9], "little"), 0, [], [text], None][len(text) % 5]
        try:
            got = api._parse_datetime(value, is_end)
        except (TypeError, AttributeError):
            return
        assert not value and got is None, (value, got)
        return
    if kind == 2:
        # is_end counts as given when it is a non-empty value of any kind.
        is_end = (0, 1, "", "x", None, 0.0, [], [0])[flags >> 3 & 7]
    got = api._parse_datetime(text, is_end)
    want = model(text, is_end)
    assert got == want and type(got) is type(want), (text, is_end, got, want)
    if got is not None:
        assert got.tzinfo is None and got.microsecond == 0
