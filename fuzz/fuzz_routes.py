"""Request bodies on every route of the route group, through the Flask test client, on SQLite.

Input: one byte picks the route (every rule of the group's url_map, so routes added later are fuzzed
too), one byte the content type, the rest is the body as sent.
"""
import atheris

with atheris.instrument_imports():
    # Python-level coverage: the body parsing of the framework and the runtime's strptime that the
    # module calls (the native code itself is not instrumented).
    import _strptime  # noqa: F401
    import json  # noqa: F401

    import flask  # noqa: F401
    import werkzeug  # noqa: F401

from datetime import datetime, timedelta

ROUTES = []
CLIENT = None
SEEN = []
TYPES = ("application/json", "application/json", "application/json; charset=utf-8", "text/plain", None)
# What may reach the framework from reading the body and its fields: the runtime's own errors (a body
# nested past the recursion limit fails in the framework's JSON parser).
FIELD_ERRORS = (TypeError, AttributeError, ValueError, OverflowError, KeyError, RecursionError)


def setup():
    global CLIENT
    from flask import got_request_exception

    from orlith.models.dutlab import test_data
    from orlith.models.dutlab.test_data import TestData
    from refhost import dbs
    from refhost.app import DEFAULT_PREFIX, create_app
    from sqlalchemy import insert

    url = dbs.create_database("sqlite")
    dbs.create_schema(url)
    t0 = datetime(2024, 3, 1)
    rows = [dict(sernum=f"SN{i % 37}", area=("ICT", "FCT", "", None)[i % 4], result=("PASS", "FAIL", "pass")[i % 3],
                 created_at=t0 + timedelta(minutes=41 * i), machine=f"M{i % 3}", duttype=f"D{i % 2}",
                 step_name=(None, "VCC", "IDD", "ÄREA")[i % 4]) for i in range(600)]
    with test_data.engine(url).begin() as conn:
        conn.execute(insert(TestData.__table__), rows)
    # The route group's own answers: the framework's error pages, and no body bound of the host's.
    app = create_app(url, json_errors=False)
    app.config["MAX_CONTENT_LENGTH"] = None
    app.testing = False  # the framework's own error answers, as in production
    app.logger.disabled = True
    CLIENT = app.test_client()
    for rule in app.url_map.iter_rules():
        if rule.endpoint.startswith("data_visual."):
            ROUTES.append(rule.rule)
    assert ROUTES, "the route group registered no route"
    got_request_exception.connect(lambda sender, exception, **_: SEEN.append(exception), weak=False)


def test_one_input(data):
    if len(data) < 2:
        return
    route = ROUTES[data[0] % len(ROUTES)]
    ctype = TYPES[data[1] % len(TYPES)]
    SEEN.clear()
    r = CLIENT.post(route, data=data[2:], content_type=ctype)
    for e in SEEN:
        # Failures before the guarded block reach the framework; never a SystemError or the like.
        assert isinstance(e, FIELD_ERRORS) and not isinstance(e, SystemError), repr(e)
    body = r.get_json(silent=True)
    if r.status_code in (200, 400) and isinstance(body, dict) and set(body) == {"status", "message", "time", "data"}:
        assert body["status"] is (r.status_code == 200)
        assert body["time"].startswith("the request cost ") and body["time"].endswith("s")
        assert (body["data"] is None) is (r.status_code != 200)
    elif r.status_code == 500 and isinstance(body, dict):
        assert body["status"] is False and body["data"] is None, body
    else:
        # The framework's own answer: bad JSON or media type, or a body or field it could not read.
        assert r.status_code in (400, 415, 500), (r.status_code, r.data[:200])
        assert r.status_code != 500 or SEEN, "a 500 without an exception or an envelope"
