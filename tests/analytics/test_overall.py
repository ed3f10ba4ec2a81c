"""POST /overall on each database."""
from __future__ import annotations

import random
from datetime import datetime, timedelta
from types import SimpleNamespace

import pytest

from orlith.httpd.dutlab import passrate_api as api
from orlith.i18n import get_message

from . import reference
from .conftest import record

WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
PARAM_ERROR = get_message("DATA_VISUAL_PARAM_ERROR", "en")


def exact(value):
    """JSON values with their kinds: 0 and 0.0 are different answers."""
    if isinstance(value, dict):
        return {k: exact(v) for k, v in value.items()}
    if isinstance(value, list):
        return [exact(v) for v in value]
    return (type(value).__name__, value)


def test_retested_unit_counts_fpy_on_first_day_and_yield_on_last(client, db):
    db.add(record("A", "ICT", "FAIL", "2024-03-04 10:00:00"), record("A", "ICT", "PASS", "2024-03-05 10:00:00"))
    status, body = client.post("/overall", {**WINDOW, "time_unit": "day"})
    assert status == 200 and body["status"] is True
    assert body["message"] == get_message("DATA_VISUAL_OVERALL_SUCCESS", "en")
    assert exact(body["data"]) == exact({
        "time_points": ["2024-03-04", "2024-03-05"],
        "pass_count": [0, 1], "fail_count": [0, 0], "total_count": [0, 1],
        "yield_rate": [0, 100.0], "cumulative_yield": [0, 100.0],
        "fpy_pass_count": [0, 0], "fpy_fail_count": [1, 0], "fpy_total_count": [1, 0],
        "fpy_rate": [0.0, 0], "fpy_cumulative_yield": [0.0, 0.0],
    })


def test_rates_and_cumulative_yields(client, db):
    day1 = [record(f"S{i}", "ICT", r, "2024-03-04 10:00:00") for i, r in enumerate(["PASS", "PASS", "FAIL"])]
    db.add(*day1, record("S9", "ICT", "PASS", "2024-03-05 10:00:00"))
    _, body = client.post("/overall", WINDOW)
    assert body["data"]["yield_rate"] == [66.67, 100.0]
    assert body["data"]["cumulative_yield"] == [66.67, 75.0]


def test_no_rows_gives_eleven_empty_series(client):
    status, body = client.post("/overall", WINDOW)
    assert status == 200
    assert body["data"] == {k: [] for k in reference.series([], {}, {}, "time_points")}


@pytest.mark.parametrize("unit, labels", [
    ("week", ["2023-00", "2023-01"]),      # a Sunday and the Monday after it
    ("month", ["2023-01"]),
    ("year", ["2023"]),
    ("hour", ["2023-01-01", "2023-01-02"]),
    ("Month", ["2023-01-01", "2023-01-02"]),
    (None, ["2023-01-01", "2023-01-02"]),
])
def test_time_unit_picks_the_labels(sqlite_client, sqlite_db, unit, labels):
    sqlite_db.add(record("A", created_at="2023-01-01 10:00:00"), record("B", created_at="2023-01-02 10:00:00"))
    _, body = sqlite_client.post("/overall", {"start_time": "2023-01-01", "end_time": "2023-01-31", "time_unit": unit})
    assert body["data"]["time_points"] == labels


def test_window_is_inclusive_and_a_date_end_covers_its_day(client, db):
    db.add(record("A", created_at="2024-03-01 00:00:00"), record("B", created_at="2024-03-31 23:59:59"),
           record("C", created_at="2024-03-31 23:59:59.500000"), record("D", created_at="2024-02-29 23:59:59"))
    _, body = client.post("/overall", WINDOW)
    assert body["data"]["time_points"] == ["2024-03-01", "2024-03-31"]
    assert body["data"]["total_count"] == [1, 1]


@pytest.mark.parametrize("body", [
    {"end_time": "2024-03-31"},
    {"start_time": "2024-03-01"},
    {"start_time": "2024-03-01", "end_time": "2024-03-31 10:00"},
    {"start_time": None, "end_time": "2024-03-31"},
    {},
    None,
    [],
])
def test_a_missing_window_is_refused_before_any_database_access(sqlite_client, sessions, body):
    # None: the JSON text null.
    status, answer = sqlite_client.post("/overall", data="null" if body is None else None,
                                        json=body if body is not None else None,
                                        content_type="application/json")
    assert status == 400
    assert answer["status"] is False and answer["data"] is None and answer["message"] == PARAM_ERROR
    assert sessions["opened"] == 0


def test_a_failing_query_answers_500_with_a_trace_and_releases_the_session(sqlite_client, sessions, capfd, monkeypatch):
    # A filter that is not text fails inside the guarded block.
    status, answer = sqlite_client.post("/overall", {**WINDOW, "area": ["ICT"]})
    assert status == 500 and answer["data"] is None and answer["message"] == PARAM_ERROR
    err = capfd.readouterr().err
    assert "get_overall_data" in err and "TypeError" in err
    assert sessions == {"opened": 1, "released": 1}


def test_success_releases_the_session(sqlite_client, sessions):
    sqlite_client.post("/overall", WINDOW)
    assert sessions == {"opened": 1, "released": 1}


@pytest.mark.parametrize("field, value, units", [
    ("area", "ICT", {"A", "B", "C"}),          # containment: ICT, ICT2, PRE-ICT
    ("area", "ICT,FCT", {"A", "D"}),           # membership: exactly ICT or FCT
    ("area", "ICT, ICT", {"A"}),
    ("area", "I_T", {"A", "B", "C"}),          # _ stays a wildcard
    ("area", ";ICT2;", {"B"}),
    ("area", " , ", {"A", "B", "C", "D", "E"}),
    ("machine", "M1 M2", {"A", "B"}),
    ("duttype", "X", {"A", "B", "C", "D"}),    # E's product type is null: any filter excludes it
])
def test_filters(client, db, field, value, units):
    db.add(record("A", "ICT", machine="M1", duttype="X1"), record("B", "ICT2", machine="M2", duttype="X2"),
           record("C", "PRE-ICT", machine="M3", duttype="X3"), record("D", "FCT", machine="M4", duttype="X4"),
           record("E", None, machine="M5", duttype=None))
    _, body = client.post("/overall", {**WINDOW, field: value})
    assert sum(body["data"]["total_count"]) == len(units)


def test_filter_conditions_in_order():
    start, end = datetime(2024, 3, 1), datetime(2024, 3, 2)
    conds = api._build_filter_conditions(start, end, "X", "M1, M2", "A;")
    text = [str(c.compile(compile_kwargs={"literal_binds": True})) for c in conds]
    assert text == [
        "test_data.created_at >= '2024-03-01 00:00:00'",
        "test_data.created_at <= '2024-03-02 00:00:00'",
        "test_data.duttype LIKE '%X%'",
        "test_data.machine IN ('M1', 'M2')",
        "test_data.area LIKE '%A%'",
    ]
    assert api._build_filter_conditions(None, None, "", "", "") == []
    assert len(api._build_filter_conditions(start_time=start, end_time=None, duttype="", machine=None, area=" ;")) == 1
    with pytest.raises(TypeError):
        api._build_filter_conditions(None, None, "", "", ["A"])


def generated_rows(seed, n):
    rng = random.Random(seed)
    t0 = datetime(2024, 12, 20)
    rows = []
    for _ in range(n):
        rows.append(record(f"SN{rng.randrange(n // 3)}", rng.choice(["ICT", "FCT", "PACK", None, ""]),
                           rng.choice(["PASS", "PASS", "PASS", "FAIL", "pass"]),
                           t0 + timedelta(seconds=rng.randrange(20 * 86400))))
    return rows


@pytest.mark.parametrize("unit", ["day", "week", "month", "year"])
def test_answers_equal_the_plain_rules_on_generated_windows(client, db, unit):
    rows = generated_rows(11, 1500)
    db.add(*rows)
    window = {"start_time": "2024-12-22", "end_time": "2025-01-05 12:00:00", "time_unit": unit}
    _, body = client.post("/overall", window)
    lo, hi = datetime(2024, 12, 22), datetime(2025, 1, 5, 12)
    inside = sorted((SimpleNamespace(**r) for r in rows if lo <= r["created_at"] <= hi), key=lambda r: r.created_at)
    want = reference.overall_data(inside, lambda t: api._bucket_time_point(t, unit))
    assert exact(body["data"]) == exact(want)


def test_rates_round_like_the_runtime(sqlite_client, sqlite_db):
    """One bucket per (pass, total) pair up to 40 units, and the awkward large ones."""
    pairs = [(p, t) for t in range(1, 41) for p in range(t + 1)] + [(1, 800), (3, 800), (1, 3), (2, 3)]
    rows, day = [], datetime(2000, 1, 1)
    for i, (p, t) in enumerate(pairs):
        at = day + timedelta(days=i)
        rows += [record(f"{i}-{k}", "A", "PASS" if k < p else "FAIL", at) for k in range(t)]
    sqlite_db.add(*rows)
    _, body = sqlite_client.post("/overall", {"start_time": "2000-01-01", "end_time": "2010-01-01"})
    data = body["data"]
    assert data["yield_rate"] == [round(p / t * 100, 2) for p, t in pairs]
    cp = ct = 0
    for i, (p, t) in enumerate(pairs):
        cp, ct = cp + p, ct + t
        assert exact(data["cumulative_yield"][i]) == exact(round(cp / ct * 100, 2))
    assert data["yield_rate"][-4:] == [0.12, 0.38, 33.33, 66.67]


@pytest.mark.parametrize("handed_out", [[], ["not a session"], None, 42])
def test_a_session_source_that_is_no_iterator_fails_the_request_not_the_process(sqlite_client, monkeypatch, handed_out):
    from orlith.models.dutlab.test_data import TestData

    # Taking the session fails inside the guarded block; releasing it fails again, uncaught, as next() would.
    monkeypatch.setattr(TestData, "get_db", lambda self: handed_out)
    status, body = sqlite_client.post("/overall", WINDOW)
    assert status == 500 and body is None
    monkeypatch.undo()
    assert sqlite_client.post("/overall", WINDOW)[0] == 200
