"""Bodies that are not JSON objects, very long texts and odd Unicode on the four routes.

Each answer is either an envelope (the route's own answer) or the framework's error; the process keeps
serving afterwards. Every case runs twice: on the route group alone (`module`: the framework's own
error pages, no bound on the body), and on the reference host (`host`: its 1 MiB body bound and its
envelopes for the framework's errors).
"""
from __future__ import annotations

import json

import pytest

from orlith.i18n import get_message
from refhost.app import MAX_CONTENT_LENGTH, create_app

from .conftest import Client, record

pytestmark = pytest.mark.timeout(120)  # liveness only: a hang fails instead of blocking the run

ROUTES = ["/options", "/overall", "/hourly", "/defect"]
SUCCESS = {
    "/options": "DATA_VISUAL_GET_OPTIONS_SUCCESS",
    "/overall": "DATA_VISUAL_OVERALL_SUCCESS",
    "/hourly": "DATA_VISUAL_HOURLY_SUCCESS",
    "/defect": "DATA_VISUAL_DEFECT_SUCCESS",
}
MB = 1_000_000
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}

# What a route answers, per kind of body.
EMPTY = {"/options": 200, "/overall": 400, "/hourly": 200, "/defect": 400}  # works on an empty mapping
ALL_OK = dict.fromkeys(ROUTES, 200)
BLOCK_FAILS = {"/options": 200, "/overall": 500, "/hourly": 500, "/defect": 500}  # filters fail in the database
# The database may refuse what it is sent (SQLite: a LIKE pattern over 50 000 bytes): success or
# the failure envelope, never the framework's page.
ENVELOPE = dict.fromkeys(ROUTES, frozenset({200, 500}))
# A filter text beyond the bounds of a text field: the 400 envelope; /options reads no filter.
BOUNDED = {"/options": 200, "/overall": 400, "/hourly": 400, "/defect": 400}


def framework(status, *exceptions):
    """The framework's own answer: no envelope; for a 500 the exception it caught."""
    return ("framework", status, exceptions)


READ_FAILS = framework(500, AttributeError, TypeError)


def as_json(body):
    return dict(data=json.dumps(body), content_type="application/json")


def raw(text):
    return dict(data=text, content_type="application/json")


@pytest.fixture(params=["module", "host"])
def app_kind(request, sqlite_db):
    if request.param == "module":
        app = create_app(json_errors=False)
        app.config["MAX_CONTENT_LENGTH"] = None
    else:
        app = create_app()
    return request.param, Client(app)


def size_of(request_kw):
    data = request_kw.get("data", b"")
    return len(data.encode() if isinstance(data, str) else data) if isinstance(data, (str, bytes)) else 0


def check(kind, route, status, answer, want, raised):
    if isinstance(want, dict) and isinstance(want[route], tuple):
        want = want[route]
    if isinstance(want, tuple):
        _, http, exceptions = want
        assert status == http
        if kind == "module":
            assert answer is None
        else:
            assert envelope_of(answer, ok=False)
        if exceptions:
            assert len(raised) == 1 and isinstance(raised[0], exceptions), raised
        else:
            assert raised == []
        return
    http = want[route]
    assert status in http if isinstance(http, frozenset) else status == http
    assert envelope_of(answer, ok=status == 200)
    if status == 200:
        assert answer["message"] == get_message(SUCCESS[route], "en") and answer["data"] is not None
    assert raised == []


def envelope_of(answer, ok):
    assert answer is not None and sorted(answer) == ["data", "message", "status", "time"]
    assert answer["status"] is ok and answer["time"].startswith("the request cost ")
    if not ok:
        assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en") and answer["data"] is None
    return True


CASES = [
    # not JSON at all
    ("unclosed object", raw("{"), framework(400)),
    ("single quotes", raw("{'start_time': '2024-03-01'}"), framework(400)),
    ("trailing comma", raw('{"start_time": "2024-03-01",}'), framework(400)),
    ("not UTF-8", raw(b'{"start_time": "\xff\xfe"}'), framework(400)),
    ("JSON sent as plain text", dict(data=json.dumps(WINDOW), content_type="text/plain"), framework(415)),
    ("form fields", dict(data=WINDOW), framework(415)),
    # JSON, but not an object
    ("list of texts", as_json(["2024-03-01", "2024-03-31"]), READ_FAILS),
    ("list of an object", as_json([WINDOW]), READ_FAILS),
    ("text", as_json("2024-03-01"), READ_FAILS),
    ("number", raw("5"), READ_FAILS),
    ("negative fraction", raw("-0.5"), READ_FAILS),
    ("true", raw("true"), READ_FAILS),
    ("NaN", raw("NaN"), READ_FAILS),
    ("nested too deep", raw("[" * 100_000 + "]" * 100_000), framework(500, RecursionError)),
    ("field nested too deep", raw('{"end_time": ' + "[" * 100_000 + "]" * 100_000 + "}"),
     framework(500, RecursionError)),
    # empty values count as an empty mapping
    ("empty list", raw("[]"), EMPTY),
    ("empty text", raw('""'), EMPTY),
    ("zero", raw("0"), EMPTY),
    ("false", raw("false"), EMPTY),
    ("null", raw("null"), EMPTY),
    ("empty object", raw("{}"), EMPTY),
    ("no body at all", {}, EMPTY),
    ("unknown fields", as_json({"\ud800": 1, "": None, "x" * 1000: [1]}), EMPTY),
    # very long texts
    ("megabyte time texts", as_json({"start_time": "9" * MB, "end_time": "2024-03-31" + " " * MB}), EMPTY),
    ("megabyte end after a good start", as_json({"start_time": "2024-03-01", "end_time": "\t" * MB}), EMPTY),
    ("megabyte fraction", as_json({"start_time": "2024-03-01 00:00:00." + "9" * MB,
                                   "end_time": "2024-03-31T23:59:59." + "0" * MB + "Z"}), ALL_OK),
    ("megabyte separator-only filters", as_json({**WINDOW, "machine": ", " * (MB // 2), "duttype": "\u3000" * MB}),
     BOUNDED),
    ("long filter values", as_json({**WINDOW, "area": "A" * 40_000, "machine": "M1 " + "M" * 40_000}), ALL_OK),
    ("filter value at the length bound", as_json({**WINDOW, "area": "A" * 65_536}), ENVELOPE),
    ("filter value past the length bound", as_json({**WINDOW, "area": "A" * 65_537}), BOUNDED),
    ("megabyte filter value", as_json({**WINDOW, "area": "A" * MB}), BOUNDED),
    ("a thousand filter values", as_json({**WINDOW, "machine": ",".join(f"M{i}" for i in range(1000))}), ALL_OK),
    ("a thousand and one filter values", as_json({**WINDOW, "machine": ",".join(f"M{i}" for i in range(1001))}),
     BOUNDED),
    ("five million filter values", as_json({**WINDOW, "area": ",".join(["A"] * 5_000_000)}), BOUNDED),
    ("a time unit past the bounds", as_json({**WINDOW, "time_unit": "day " * 1001}),
     {**ALL_OK, "/overall": 400}),
    ("dots in a megabyte time text", as_json({"start_time": "ab." * (MB // 3), "end_time": "2024-03-31"}), EMPTY),
    # odd Unicode
    ("lone surrogates as times", raw('{"start_time": "\\ud800", "end_time": "\\udfff"}'), EMPTY),
    ("surrogate after the fraction", raw('{"start_time": "2024-03-01T00:00:00.\\udc80",'
                                         ' "end_time": "2024-03-31 23:59:59.\\ud83d"}'), ALL_OK),
    ("NUL in a time", as_json({"start_time": "2024-03-01\x00", "end_time": "2024-03-31\x00"}), EMPTY),
    ("lone surrogate as a filter", raw('{"start_time": "2024-03-01", "end_time": "2024-03-31",'
                                       ' "area": "\\ud800"}'), BLOCK_FAILS),
    ("scripts and emoji as filters", as_json({**WINDOW, "area": "\u6d4b\u8bd5\u7ad9 ICT\u0301",
                                              "machine": "\U0001f600;\u0645\u0643\u064a\u0646\u0629"}), ALL_OK),
    ("Unicode digits in the window", as_json({"start_time": "\uff12\uff10\uff12\uff14-03-01",
                                              "end_time": "\u0662\u0660\u0662\u0664-03-31"}), ALL_OK),
    # the hourly route reads no start: there the infinite start is just an unread field
    ("number too large for a float", raw('{"start_time": 1e400, "end_time": "2024-03-31"}'),
     {**dict.fromkeys(ROUTES, READ_FAILS), "/hourly": 200}),
]


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("name, request_kw, want", CASES, ids=[c[0] for c in CASES])
def test_bad_body(app_kind, sqlite_db, raised, route, name, request_kw, want):
    kind, client = app_kind
    sqlite_db.add(record("SN1", "ICT", "FAIL", "2024-03-05 10:00:00"))
    if kind == "host" and size_of(request_kw) > MAX_CONTENT_LENGTH:
        want = framework(413)  # the host reads no body over its bound
    status, answer = client.post(route, **request_kw)
    check(kind, route, status, answer, want, raised)
    # the process goes on serving
    status, answer = client.post("/options", WINDOW)
    assert status == 200 and answer["data"]["areas"] == ["ICT"]
