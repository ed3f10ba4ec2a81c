"""Long loops of every module-level callable and of requests on every route leave memory flat."""
from __future__ import annotations

import functools
import itertools
from collections import OrderedDict
from datetime import datetime, timedelta
from types import SimpleNamespace

import pytest
from flask import Flask

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app

from ..flatkit import run_flat
from .conftest import PREFIX, record

T = datetime(2024, 3, 5, 14, 37, 9)
RECORDS = [SimpleNamespace(sernum=f"SN{i % 3}", area=("ICT", None, "FCT")[i % 3], result=("PASS", "FAIL")[i % 2],
                           created_at=T + timedelta(minutes=i)) for i in range(6)]
ODD = [SimpleNamespace(sernum="SN1", area="ICT", result="PASS", created_at="2024-03-05"),  # another kind of time
       SimpleNamespace(sernum=("t", 1), area=3, result=None, created_at=T)]
NESTED = {"SN1": {"A": [{"result": "PASS", "rectime": 1}, {"result": "FAIL", "rectime": 2}], "B": []},
          "SN2": OrderedDict(A=[{"result": "PASS", "rectime": T}])}


def raising(_t):
    raise ValueError("label")


def week(t):
    return api._bucket_time_point(t, "week")


# Each callable is called with its inputs in turn, failing ones included (a failure is part of the
# loop: its exception and traceback must go too). Callables whose own work is native run a million
# times; the four whose call is mostly building SQLAlchemy expressions or Flask responses 100,000
# times (a per-call leak still shows as 100,000 objects there).
CALLS = {
    "_parse_datetime": (api._parse_datetime, [("2024-03-05T08:09:10.123Z", True), ("2024-03-05", False),
                                              ("no", True), (5,), (None,)], 10**6),
    "_split_multi_values": (api._split_multi_values, [("A, B;C  D\u3000E",), ([1],), ("",)], 10**6),
    "_bucket_time_point": (api._bucket_time_point, [(T, "year"), (T, "month"), (T, "week"), (T, "day"), (None, "day"),
                                                    ("text", "week")], 10**6),
    "_bucket_hour": (api._bucket_hour, [(T,), (None,), (3,)], 10**6),
    "_compute_yield_by_sn_area": (api._compute_yield_by_sn_area, [
        (RECORDS, api._bucket_hour), (RECORDS, functools.partial(api._bucket_time_point, time_unit="week")),
        (RECORDS, week), (ODD, str), (RECORDS, raising), ([1], str)], 10**6),
    "_calculate_fpy": (api._calculate_fpy, [(NESTED,), ({"SN": {"A": [{}]}},)], 10**6),
    "_calculate_overall": (api._calculate_overall, [(NESTED,), ({"SN": {"A": [{"result": "PASS", "rectime": 1},
                                                                              {"rectime": "x"}]}},)], 10**6),
    "_get_time_unit_filter": (api._get_time_unit_filter, [(TestData.created_at, u) for u in ("year", "week", "day")],
                              10**5),
    "_build_filter_conditions": (api._build_filter_conditions, [(T, T, "a,b", "m", "x%"), (None, T, "", None, "a"),
                                                                (T, None, 5, "", "")], 10**5),
}


def cycling(fn, inputs):
    it = itertools.cycle(inputs)

    def call():
        try:
            fn(*next(it))
        except (TypeError, AttributeError, ValueError, KeyError):
            pass
    return call


@pytest.mark.parametrize("name", list(CALLS))
def test_callable_leaves_memory_flat(name):
    fn, inputs, n = CALLS[name]
    run_flat(name, cycling(fn, inputs), n)


@pytest.mark.parametrize("name, call", [
    ("_ok", lambda: api._ok("DATA_VISUAL_OVERALL_SUCCESS", {"a": [1, 2.5, "x"]}, 0.0)),
    ("_err", lambda: api._err("DATA_VISUAL_PARAM_ERROR", 0.0, 500)),
])
def test_envelope_builders_leave_memory_flat(name, call):
    app = Flask("flat")
    with app.test_request_context("/", method="POST", json={}):
        run_flat(name, call, 10**5)


def _bodies():
    window = {"start_time": "2024-03-01", "end_time": "2024-03-08 23:59:59"}
    return {
        "window": dict(window, time_unit="week", area="ICT, FCT"),
        "400": {"end_time": "x"},
        "framework error": [1],
    }


def _routes():
    """The group's routes, read from a mounted app so that a route added later is checked too."""
    app = create_app()
    return [r.rule[len(PREFIX):] for r in app.url_map.iter_rules() if r.endpoint.startswith("data_visual.")]


# 10,000 requests per route with a window; the answers that end early, 2,000 per route. One test per
# route, so that a parallel run spreads them.
@pytest.mark.parametrize("route", _routes())
@pytest.mark.parametrize("body, n", [("window", 10_000), ("400", 2_000), ("framework error", 2_000)])
def test_every_route_leaves_memory_flat(sqlite_client, sqlite_db, body, n, route):
    t0 = datetime(2024, 3, 1)
    sqlite_db.add(*[record(sernum=f"SN{i % 17}", area=("ICT", "FCT", None)[i % 3], result=("PASS", "FAIL")[i % 2],
                           created_at=t0 + timedelta(minutes=97 * i), step_name=f"S{i % 4}") for i in range(120)])
    app = sqlite_client.app
    app.testing = False
    app.logger.disabled = True
    http = app.test_client()
    payload = _bodies()[body]

    def post():
        r = http.post(PREFIX + route, json=payload)
        assert r.status_code in (200, 400, 500)
        r.close()
    run_flat(f"POST {route} ({body})", post, n)
