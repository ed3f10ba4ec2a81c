"""The reference host answers every error of the framework with the route group's envelope, and reads
no body over its bound; the page and its files answer as before."""
from __future__ import annotations

import io
import json

import pytest

from orlith.i18n import get_message
from refhost.app import MAX_CONTENT_LENGTH, create_app

API = "/api/data_visual"
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}


@pytest.fixture
def app(sqlite_url):
    return create_app(url=sqlite_url)


def as_json(text):
    return dict(data=text, content_type="application/json")


CASES = [
    ("malformed JSON", "post", "/options", as_json("{"), 400),
    ("not UTF-8", "post", "/options", as_json(b'{"start_time": "\xff"}'), 400),
    ("a text/plain body", "post", "/overall", dict(data=json.dumps(WINDOW), content_type="text/plain"), 415),
    ("form fields", "post", "/overall", dict(data=WINDOW), 415),
    ("a JSON list", "post", "/overall", as_json("[1, 2]"), 500),
    ("a time that is no text", "post", "/options", as_json('{"start_time": 5}'), 500),
    ("nested too deep", "post", "/options", as_json("[" * 100_000 + "]" * 100_000), 500),
    ("a body over the bound", "post", "/overall", as_json(b" " * (MAX_CONTENT_LENGTH + 1)), 413),
    ("an unknown route", "post", "/nothing", as_json("{}"), 404),
    ("GET on a route", "get", "/overall", {}, 405),
]


@pytest.mark.parametrize("lang, query", [("en", ""), ("zh_CN", "?lang=zh")])
@pytest.mark.parametrize("name, method, route, kw, status", CASES, ids=[c[0] for c in CASES])
def test_errors_of_the_framework_answer_the_envelope(app, lang, query, name, method, route, kw, status):
    app.logger.disabled = True  # the 500s are logged with their trace
    r = getattr(app.test_client(), method)(API + route + query, **kw)
    assert r.status_code == status and r.mimetype == "application/json"
    body = r.get_json()
    assert sorted(body) == ["data", "message", "status", "time"]
    assert body["status"] is False and body["data"] is None
    assert body["message"] == get_message("DATA_VISUAL_PARAM_ERROR", lang)
    assert body["time"].startswith("the request cost ") and body["time"].endswith("s")
    float(body["time"][len("the request cost "):-1])
    if status == 405:
        assert "POST" in r.headers["Allow"]


def test_a_body_of_no_stated_length_is_refused_past_the_bound(app):
    # Chunked: the server marks the input as terminated, and the bound applies while it is read.
    r = app.test_client().post(API + "/overall", input_stream=io.BytesIO(b" " * (MAX_CONTENT_LENGTH + 1)),
                               content_type="application/json", environ_overrides={"wsgi.input_terminated": True})
    assert r.status_code == 413 and r.get_json()["status"] is False


def test_the_body_bound_comes_from_the_environment(sqlite_url, monkeypatch):
    monkeypatch.setenv("FLASK_MAX_CONTENT_LENGTH", "100")
    client = create_app(url=sqlite_url).test_client()
    assert client.post(API + "/options", json={"machine": "M" * 100}).status_code == 413
    monkeypatch.setenv("FLASK_MAX_CONTENT_LENGTH", "null")
    assert create_app(url=sqlite_url).config["MAX_CONTENT_LENGTH"] is None


def test_without_json_errors_the_framework_answers_for_itself(sqlite_url):
    client = create_app(url=sqlite_url, json_errors=False).test_client()
    for r in (client.post(API + "/options", **as_json("{")), client.get(API + "/overall"),
              client.post(API + "/nothing")):
        assert r.status_code in (400, 404, 405) and r.mimetype == "text/html" and r.get_json(silent=True) is None


def test_the_page_and_its_files_answer_as_before(app):
    client = app.test_client()
    page = client.get("/")
    assert page.status_code == 200 and page.mimetype == "text/html" and b"<html" in page.data.lower()
    script = client.get("/dashboard-static/vendor/echarts.min.js")
    assert script.status_code == 200 and "javascript" in script.mimetype
    # A conditional request still gets its 304 with no envelope.
    again = client.get("/dashboard-static/vendor/echarts.min.js", headers={"If-None-Match": script.headers["ETag"]})
    assert again.status_code == 304 and again.data == b""
    missing = client.get("/dashboard-static/nothing.js")
    assert missing.status_code == 404 and missing.get_json()["status"] is False
