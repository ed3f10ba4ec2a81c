"""Values whose truth test, comparison, hash or text form raises, fed to every module-level callable and
to every request field of the four routes.

The callable raises that same exception; a route answers with the failure envelope when the value fails
inside the guarded block, and with the framework's own error page (the exception reaching the framework)
when it fails before it. Never a result, never a SystemError.
"""
from __future__ import annotations

import functools
from datetime import datetime
from types import SimpleNamespace

import pytest
from flask import Flask, Request

from orlith import i18n
from orlith.httpd.dutlab import passrate_api as api
from orlith.i18n import get_message
from orlith.models.dutlab.test_data import TestData

from .conftest import PREFIX, record

OPS = ("truth", "compare", "hash", "text")


class Boom(Exception):
    """Raised by a Raising value, and by nothing else."""


class Raising:
    """A value whose one operation `op` raises Boom; every other operation answers plainly."""

    def __init__(self, op):
        assert op in OPS
        self.op = op

    def _fails(self, op):
        if self.op == op:
            raise Boom(op)

    def __bool__(self):
        self._fails("truth")
        return True

    def _compare(self, other):
        self._fails("compare")
        return NotImplemented

    __eq__ = __ne__ = __lt__ = __le__ = __gt__ = __ge__ = _compare

    def __hash__(self):
        self._fails("hash")
        return id(self)

    def __str__(self):
        self._fails("text")
        return "raising"

    __repr__ = __str__

    def __format__(self, spec):
        self._fails("text")
        return "raising"

    def __rsub__(self, other):  # the elapsed time of an envelope started at this value
        return self


T = datetime(2024, 3, 5, 10, 0, 0)


def row(created_at=T, sernum="SN1", area="ICT", result="PASS"):
    return SimpleNamespace(created_at=created_at, sernum=sernum, area=area, result=result)


def daily(records):
    return api._compute_yield_by_sn_area(records, functools.partial(api._bucket_time_point, time_unit="day"))


def mapping(result="PASS", rectime=T):
    return {"result": result, "rectime": rectime}


ROWS_KEY = "DATA_VISUAL_RAISING_ROWS"

# (case, call with the raising value of `op`, op)
CALLABLES = [
    ("_parse_datetime: the text", lambda v: api._parse_datetime(v), "truth"),
    ("_parse_datetime: is_end of a date", lambda v: api._parse_datetime("2024-03-05", v), "truth"),
    ("_split_multi_values", lambda v: api._split_multi_values(v), "truth"),
    ("_build_filter_conditions: start_time", lambda v: api._build_filter_conditions(v, T, "", "", ""), "truth"),
    ("_build_filter_conditions: end_time", lambda v: api._build_filter_conditions(T, v, "", "", ""), "truth"),
    ("_build_filter_conditions: duttype", lambda v: api._build_filter_conditions(T, T, v, "", ""), "truth"),
    ("_build_filter_conditions: machine", lambda v: api._build_filter_conditions(T, T, "", v, ""), "truth"),
    ("_build_filter_conditions: area", lambda v: api._build_filter_conditions(T, T, "", "", v), "truth"),
    ("_bucket_time_point: created_at", lambda v: api._bucket_time_point(v, "day"), "truth"),
    ("_bucket_time_point: time_unit", lambda v: api._bucket_time_point(T, v), "compare"),
    ("_bucket_hour", lambda v: api._bucket_hour(v), "truth"),
    ("_get_time_unit_filter: time_unit", lambda v: api._get_time_unit_filter(TestData.created_at, v), "compare"),
    ("_compute_yield_by_sn_area: created_at", lambda v: daily([row(created_at=v)]), "truth"),
    ("_compute_yield_by_sn_area: created_at order",
     lambda v: daily([row(created_at=v), row(created_at=v)]), "compare"),
    ("_compute_yield_by_sn_area: sernum", lambda v: daily([row(), row(sernum=v)]), "hash"),
    ("_compute_yield_by_sn_area: sernum equality",
     lambda v: daily([row(sernum=Collide(v)), row(sernum=Collide(v))]), "compare"),
    ("_compute_yield_by_sn_area: area", lambda v: daily([row(), row(area=v)]), "hash"),
    ("_compute_yield_by_sn_area: result", lambda v: daily([row(result=v)]), "compare"),
    ("_compute_yield_by_sn_area: label hash", lambda v: api._compute_yield_by_sn_area([row()], lambda t: v), "hash"),
    ("_compute_yield_by_sn_area: label order",
     lambda v: api._compute_yield_by_sn_area([row(area="ICT"), row(area="FCT")], lambda t: v), "compare"),
    ("_calculate_fpy: result", lambda v: api._calculate_fpy({"SN1": {"ICT": [mapping(result=v)]}}), "compare"),
    ("_calculate_overall: records", lambda v: api._calculate_overall({"SN1": {"ICT": v}}), "truth"),
    ("_calculate_overall: result", lambda v: api._calculate_overall({"SN1": {"ICT": [mapping(result=v)]}}),
     "compare"),
    ("_calculate_overall: rectime",
     lambda v: api._calculate_overall({"SN1": {"ICT": [mapping(rectime=v), mapping(rectime=v)]}}), "compare"),
]


class Collide:
    """Equal hashes for every instance, so that telling two apart takes the wrapped value's comparison."""

    def __init__(self, value):
        self.value = value

    def __hash__(self):
        return 1

    def __eq__(self, other):
        return self.value == other.value if isinstance(other, Collide) else NotImplemented


@pytest.mark.parametrize("case, call, op", CALLABLES, ids=[c[0] for c in CALLABLES])
def test_helper_raises_the_value_s_exception(case, call, op):
    with pytest.raises(Boom) as caught:
        call(Raising(op))
    assert caught.value.args == (op,)


@pytest.fixture
def request_app(monkeypatch):
    monkeypatch.setitem(i18n.MESSAGES["en"], ROWS_KEY, "{count} rows")
    return Flask("raising")


ENVELOPE_CALLS = [
    ("_ok: a message value", lambda v: api._ok(ROWS_KEY, None, 0.0, count=v)),
    ("_ok: the start time's elapsed text", lambda v: api._ok(ROWS_KEY, None, v)),
    ("_err: a message value", lambda v: api._err(ROWS_KEY, 0.0, 500, count=v)),
    ("_err: the start time's elapsed text", lambda v: api._err(ROWS_KEY, v)),
]


@pytest.mark.parametrize("case, call", ENVELOPE_CALLS, ids=[c[0] for c in ENVELOPE_CALLS])
def test_envelope_raises_the_value_s_exception(request_app, case, call):
    with request_app.test_request_context("/"):
        with pytest.raises(Boom):
            call(Raising("text"))


def body_class(fields):
    """A request class whose parsed body is `fields` (a mapping of raising values, or one such value)."""

    class RaisingBody(Request):
        @property
        def json(self):
            return fields

    return RaisingBody


FAILS_BEFORE = "framework"  # the framework's own 500, with the value's exception
FAILS_INSIDE = "envelope"  # the 500 failure envelope
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}

# (route, field, op, answer)
FIELDS = [
    ("/options", "start_time", "truth", FAILS_BEFORE),
    ("/options", "end_time", "truth", FAILS_BEFORE),
    ("/overall", "start_time", "truth", FAILS_BEFORE),
    ("/overall", "end_time", "truth", FAILS_BEFORE),
    ("/overall", "time_unit", "compare", FAILS_BEFORE),
    ("/overall", "duttype", "truth", FAILS_INSIDE),
    ("/overall", "machine", "truth", FAILS_INSIDE),
    ("/overall", "area", "truth", FAILS_INSIDE),
    ("/hourly", "end_time", "truth", FAILS_BEFORE),
    ("/hourly", "duttype", "truth", FAILS_INSIDE),
    ("/hourly", "machine", "truth", FAILS_INSIDE),
    ("/hourly", "area", "truth", FAILS_INSIDE),
    ("/defect", "start_time", "truth", FAILS_BEFORE),
    ("/defect", "end_time", "truth", FAILS_BEFORE),
    ("/defect", "duttype", "truth", FAILS_INSIDE),
    ("/defect", "machine", "truth", FAILS_INSIDE),
    ("/defect", "area", "truth", FAILS_INSIDE),
]


def post(app, route):
    r = app.test_client().post(PREFIX + route, data="{}", content_type="application/json")
    return r.status_code, r.get_json(silent=True)


def check(status, answer, want, raised, exception=Boom):
    assert status == 500
    if want == FAILS_BEFORE:
        assert answer is None
        assert len(raised) == 1 and type(raised[0]) is exception, raised
    else:
        assert answer["status"] is False and answer["data"] is None
        assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en")
        assert raised == []


@pytest.mark.parametrize("route, name, op, want", FIELDS, ids=[f"{r} {n} {o}" for r, n, o, _ in FIELDS])
def test_route_field(sqlite_client, raised, route, name, op, want):
    sqlite_client.app.request_class = body_class({**WINDOW, name: Raising(op)})
    status, answer = post(sqlite_client.app, route)
    check(status, answer, want, raised)


@pytest.mark.parametrize("route", ["/options", "/overall", "/hourly", "/defect"])
def test_route_body_whose_truth_test_raises(sqlite_client, raised, route):
    sqlite_client.app.request_class = body_class(Raising("truth"))
    status, answer = post(sqlite_client.app, route)
    check(status, answer, FAILS_BEFORE, raised)


@pytest.mark.parametrize("op", OPS)
def test_defect_limit_is_read_as_a_number_first(sqlite_client, raised, op):
    # int() of the value comes before any truth test: its failure is the framework's, before the block.
    sqlite_client.app.request_class = body_class({**WINDOW, "limit": Raising(op)})
    status, answer = post(sqlite_client.app, "/defect")
    check(status, answer, FAILS_BEFORE, raised, TypeError)


@pytest.mark.parametrize("route", ["/overall", "/hourly", "/defect"])
def test_route_with_records_answers_the_same_after_a_raising_field(sqlite_client, raised, route):
    # The failure leaves nothing behind: the next request with plain fields succeeds.
    sqlite_client.app.request_class = body_class({**WINDOW, "area": Raising("truth")})
    assert post(sqlite_client.app, route)[0] == 500
    sqlite_client.app.request_class = Request
    status, answer = sqlite_client.post(route, {**WINDOW, "end_time": "2024-03-31 23:00:00"})
    assert status == 200 and answer["status"] is True


@pytest.mark.parametrize("records", [5, SimpleNamespace(), True], ids=["int", "object", "bool"])
def test_overall_predicate_on_records_that_are_no_sequence(records):
    # Their truth test passes; copying them fails, and that failure is what comes out.
    with pytest.raises(TypeError):
        api._calculate_overall({"SN1": {"ICT": records}})
