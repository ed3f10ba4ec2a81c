"""The success and failure envelopes built by `_ok` and `_err` inside a request."""
from __future__ import annotations

import json
import re
import time

import pytest
from flask import Flask, Response

from orlith import i18n
from orlith.httpd.dutlab import passrate_api as api
from orlith.i18n import get_message

OK_KEY = "DATA_VISUAL_DEFECT_SUCCESS"
ERR_KEY = "DATA_VISUAL_PARAM_ERROR"
ROWS_KEY = "DATA_VISUAL_ROWS_LOADED"  # a catalogue entry with placeholders, added per test
KEYS = ["status", "message", "time", "data"]
TIME = re.compile(r"the request cost (.*)s", re.S)


@pytest.fixture
def app():
    app = Flask("envelope")
    app.json.sort_keys = False  # keep the keys in the order the mapping was built
    return app


@pytest.fixture
def rows_message(monkeypatch):
    monkeypatch.setitem(i18n.MESSAGES["en"], ROWS_KEY, "{count} rows from {area}")
    monkeypatch.setitem(i18n.MESSAGES["zh_CN"], ROWS_KEY, "{area} 有 {count} 条")


def answer(app, result):
    """(HTTP status the framework sends, the keys in body order, the body) of a handler result."""
    response = app.make_response(result)
    body = json.loads(response.get_data())
    return response.status_code, list(body), body


def elapsed(body):
    m = TIME.fullmatch(body["time"])
    assert m, body["time"]
    text = m.group(1)
    value = float(text)
    assert repr(value) == text  # the runtime's shortest text of that float
    return text, value


@pytest.mark.parametrize("call, http, payload", [
    (lambda s: api._ok(OK_KEY, {"areas": ["ICT"], "n": [1, 2]}, s), 200, {"areas": ["ICT"], "n": [1, 2]}),
    (lambda s: api._ok(start=s, data=[3], msg_key=OK_KEY), 200, [3]),
    (lambda s: api._ok(OK_KEY, data=None, start=s), 200, None),
    (lambda s: api._err(ERR_KEY, s), 400, None),
    (lambda s: api._err(ERR_KEY, s, 500), 500, None),
    (lambda s: api._err(ERR_KEY, start=s, http=404), 404, None),
    (lambda s: api._err(http=503, start=s, msg_key=ERR_KEY), 503, None),
    (lambda s: api._err(msg_key=ERR_KEY, start=s), 400, None),
])
def test_envelope_shape_status_and_data(app, call, http, payload):
    with app.test_request_context("/"):
        start = time.time()
        result = call(start)
        success = http == 200
        if success:
            assert isinstance(result, Response)
        else:
            assert type(result) is tuple and len(result) == 2
            assert isinstance(result[0], Response) and result[1] == http
        status, keys, body = answer(app, result)
    assert status == http
    assert keys == KEYS
    assert body["status"] is success
    assert body["message"] == get_message(OK_KEY if success else ERR_KEY, "en")
    assert body["data"] == payload and (body["data"] is None) == (payload is None)
    assert 0 <= elapsed(body)[1] < 30


@pytest.mark.parametrize("payload", [
    0, 0.0, 1.5, "", "文字 \u3000 text", [], {}, True, False, 10**20,
    {"z": 1, "a": [None, {"b": "c"}]}, ["x", ["y", ["z"]]],
])
def test_the_payload_is_the_data_as_given(app, payload):
    with app.test_request_context("/"):
        status, _, body = answer(app, api._ok(OK_KEY, payload, time.time()))
    assert status == 200
    assert json.dumps(body["data"], sort_keys=False) == json.dumps(payload, sort_keys=False)


@pytest.mark.parametrize("url, headers, lang", [
    ("/", {}, "en"),
    ("/?lang=zh_CN", {}, "zh_CN"),
    ("/?lang=zh-cn", {}, "zh_CN"),
    ("/", {"Accept-Language": "zh-CN,zh;q=0.9,en;q=0.5"}, "zh_CN"),
    ("/?lang=en", {"Accept-Language": "zh-CN"}, "en"),
    ("/", {"Accept-Language": "fr-FR"}, "en"),
])
def test_message_in_the_language_of_the_request(app, url, headers, lang):
    with app.test_request_context(url, headers=headers):
        s = time.time()
        _, _, ok = answer(app, api._ok(OK_KEY, None, s))
        _, _, err = answer(app, api._err(ERR_KEY, s, 500))
    assert ok["message"] == get_message(OK_KEY, lang)
    assert err["message"] == get_message(ERR_KEY, lang)
    assert get_message(ERR_KEY, "zh_CN") != get_message(ERR_KEY, "en")


@pytest.mark.parametrize("url, call, http, message", [
    ("/", lambda s: api._ok(ROWS_KEY, None, s, count=3, area="ICT"), 200, "3 rows from ICT"),
    ("/", lambda s: api._ok(msg_key=ROWS_KEY, data=None, start=s, area="FCT"), 200, "{count} rows from FCT"),
    ("/", lambda s: api._ok(ROWS_KEY, None, s, http=201, count=2, area="X"), 200, "2 rows from X"),
    ("/", lambda s: api._err(ROWS_KEY, s, 500, count=0, area="PACK"), 500, "0 rows from PACK"),
    ("/", lambda s: api._err(ROWS_KEY, s, count=1, area="ICT"), 400, "1 rows from ICT"),
    ("/", lambda s: api._err(ROWS_KEY, s, data=[1], count=1, area="ICT"), 400, "1 rows from ICT"),
    ("/", lambda s: api._err(area="ICT", http=503, count=7, start=s, msg_key=ROWS_KEY), 503, "7 rows from ICT"),
    ("/?lang=zh_CN", lambda s: api._ok(ROWS_KEY, None, s, count=3, area="ICT"), 200, "ICT 有 3 条"),
    ("/?lang=zh_CN", lambda s: api._err(ROWS_KEY, s, 500, area="FCT", count=9), 500, "FCT 有 9 条"),
])
def test_further_named_arguments_fill_the_message(app, rows_message, url, call, http, message):
    with app.test_request_context(url):
        status, keys, body = answer(app, call(time.time()))
    assert (status, keys, body["message"]) == (http, KEYS, message)
    assert body["data"] is None


@pytest.mark.parametrize("call", [
    lambda s: api._ok(),
    lambda s: api._ok(OK_KEY),
    lambda s: api._ok(OK_KEY, None),
    lambda s: api._ok(OK_KEY, None, s, 4),
    lambda s: api._ok(OK_KEY, None, s, data=1),
    lambda s: api._ok(OK_KEY, None, start=s, msg_key=OK_KEY),
    lambda s: api._err(),
    lambda s: api._err(ERR_KEY),
    lambda s: api._err(ERR_KEY, http=500),
    lambda s: api._err(ERR_KEY, s, 400, 5),
    lambda s: api._err(ERR_KEY, s, 400, http=500),
    lambda s: api._ok(OK_KEY, None, "0"),        # a start that is no number
    lambda s: api._ok(OK_KEY, None, None),
    lambda s: api._err(ERR_KEY, [s]),
])
def test_wrong_calls_fail_with_type_error(app, call):
    with app.test_request_context("/"):
        with pytest.raises(TypeError):
            call(time.time())


class CatalogueDown(Exception):
    pass


class BrokenCatalogue(dict):
    def get(self, *args):
        raise CatalogueDown("catalogue unavailable")


class SlowCatalogue(dict):
    def get(self, *args):
        time.sleep(0.3)
        return super().get(*args)


def test_a_failing_message_lookup_comes_out_as_the_same_exception(app, monkeypatch):
    monkeypatch.setitem(i18n.MESSAGES, "en", BrokenCatalogue(i18n.MESSAGES["en"]))
    with app.test_request_context("/"):
        for call in (lambda: api._ok(OK_KEY, None, time.time()), lambda: api._err(ERR_KEY, time.time(), 500)):
            with pytest.raises(CatalogueDown, match="catalogue unavailable"):
                call()


def test_outside_a_request_the_framework_error_comes_out():
    with pytest.raises(RuntimeError):
        api._ok(OK_KEY, None, time.time())
    with pytest.raises(RuntimeError):
        api._err(ERR_KEY, time.time())


def test_elapsed_time_covers_the_message_lookup(app, monkeypatch):
    monkeypatch.setitem(i18n.MESSAGES, "en", SlowCatalogue(i18n.MESSAGES["en"]))
    with app.test_request_context("/"):
        for call in (lambda s: api._ok(OK_KEY, None, s), lambda s: api._err(ERR_KEY, s)):
            _, _, body = answer(app, call(time.time()))
            assert body["message"] == get_message(body["status"] and OK_KEY or ERR_KEY, "en")
            assert 0.3 <= elapsed(body)[1] < 30


@pytest.mark.parametrize("start, check", [
    (lambda now: now - 0.25, lambda text, v: 0.25 <= v < 30 and "e" not in text),
    (lambda now: int(now) - 3, lambda text, v: 3 <= v < 34),                   # an integer start
    (lambda now: now + 1000.0, lambda text, v: -1000 <= v < -970 and text.startswith("-")),
    (lambda now: -2.0 ** 53, lambda text, v: v.is_integer() and re.fullmatch(r"\d{16}\.0", text)),
    (lambda now: -1e20, lambda text, v: re.fullmatch(r"1\.\d+e\+20", text)),
    (lambda now: -1e300, lambda text, v: text == "1e+300"),
    (lambda now: 1e300, lambda text, v: text == "-1e+300"),
])
@pytest.mark.parametrize("build", ["ok", "err"])
def test_time_is_the_runtime_text_of_the_elapsed_float(app, start, check, build):
    with app.test_request_context("/"):
        s = start(time.time())
        result = api._ok(OK_KEY, None, s) if build == "ok" else api._err(ERR_KEY, s)
        _, _, body = answer(app, result)
    assert body["time"].startswith("the request cost ") and body["time"].endswith("s")
    text, value = elapsed(body)
    assert check(text, value), body["time"]
