"""/overall and /hourly counted in the database against the streaming path, on each database.

Both ways are forced with the app config key DATA_VISUAL_TREND_COUNTING ("database" fails the request
where the statement cannot serve it, so a case cannot pass by falling back) and must give the same data,
which is also the plain statement of the rules over the window's records in (created_at, id) order.
"""
from __future__ import annotations

import random
import re
from datetime import datetime, timedelta

import pytest
from sqlalchemy import and_, event, select, text
from sqlalchemy.engine.reflection import Inspector

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData

from . import reference
from .conftest import record
from .test_overall import exact

FORMATS = {"year": "%Y", "month": "%Y-%m", "week": "%Y-%W"}

# Times that make ties, and labels that turn at a week, a month and a year: 2022-12-31 is a Saturday,
# 2023-01-01 a Sunday (week 00), 2023-01-02 a Monday (week 01).
TIMES = [datetime(2022, 12, 31, 23, 59, 59, 999999), datetime(2023, 1, 1, 0, 0), datetime(2023, 1, 1, 0, 0, 0, 1),
         datetime(2023, 1, 1, 13, 30), datetime(2023, 1, 2, 0, 0), datetime(2023, 1, 2, 9, 15, 0, 500),
         datetime(2023, 1, 31, 23, 0), datetime(2023, 2, 1, 1, 0)]
SERNUMS = ["SN1", "sn1", "SN1 ", "SN2", "SN3", "", "ÜNIT-4", "SN5", "SN6"]
AREAS = ["ICT", "ict", "ICT ", "FCT", None, "", "BURN-IN"]
RESULTS = ["PASS", "PASS", "PASS", "FAIL", "pass", "Pass", "PASS ", "", None]


def generated(seed, n=160):
    """Records of a few units over few distinct times, so that groups have ties, in shuffled insertion order."""
    rng = random.Random(seed)
    rows = []
    for _ in range(n):
        at = rng.choice(TIMES) if rng.random() < 0.8 else rng.choice(TIMES) + timedelta(minutes=rng.randrange(600))
        rows.append(record(rng.choice(SERNUMS) if rng.random() > 0.03 else None, rng.choice(AREAS),
                           rng.choice(RESULTS), at if rng.random() > 0.03 else None,
                           machine=rng.choice(["M1", "M2"]), duttype=rng.choice(["D1", "D2", "X_1"])))
    return rows


def answer(client, route, body, path):
    client.app.config["DATA_VISUAL_TREND_COUNTING"] = path
    status, envelope = client.post(route, body)
    assert status == 200, (path, envelope)
    return envelope["data"]


def both_paths(client, route, body):
    streamed = answer(client, route, body, "stream")
    counted = answer(client, route, body, "database")
    assert exact(counted) == exact(streamed)
    assert exact(answer(client, route, body, "auto")) == exact(streamed)
    return counted


def window_records(start, end, body):
    conds = api._build_filter_conditions(start, end, body.get("duttype", ""), body.get("machine", ""),
                                         body.get("area", ""))
    with test_data.engine().connect() as c:
        return c.execute(select(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
                         .where(and_(*conds)).order_by(TestData.created_at, TestData.id)).all()


def overall_yardstick(body):
    start, end = api._parse_datetime(body["start_time"]), api._parse_datetime(body["end_time"], True)
    fmt = FORMATS.get(body.get("time_unit", "day"), "%Y-%m-%d")
    return reference.overall_data(window_records(start, end, body), lambda t: t.strftime(fmt) if t else None)


def hourly_yardstick(body):
    end = api._parse_datetime(body["end_time"])
    start = end - timedelta(hours=24)
    overall, fpy = reference.compute_yield_by_sn_area(window_records(start, end, body),
                                                      lambda t: t.strftime("%Y-%m-%d %H:00") if t else None)
    hours = [(start + timedelta(hours=i)).strftime("%Y-%m-%d %H:00") for i in range(25)]
    return reference.series(hours, overall, fpy, "hours")


OVERALL = {"start_time": "2022-12-01", "end_time": "2023-02-28"}
FILTERS = [{}, {"area": "ICT"}, {"area": "ICT,FCT"}, {"area": "ICT "}, {"machine": "M2"},
           {"duttype": "X_1"}, {"duttype": "D1;D2", "machine": "M1"}]


@pytest.mark.schemas
@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("unit", ["day", "week", "month", "year", "Week"])
def test_overall_agrees_on_generated_windows(client, db, seed, unit):
    db.add(*generated(seed))
    for filters in FILTERS:
        body = {**OVERALL, "time_unit": unit, **filters}
        assert exact(both_paths(client, "/overall", body)) == exact(overall_yardstick(body)), filters


@pytest.mark.schemas
@pytest.mark.parametrize("seed", [4, 5])
@pytest.mark.parametrize("end", ["2023-01-01 12:00:00", "2023-01-02 00:00:00", "2023-01-02 09:15:00"])
def test_hourly_agrees_on_generated_windows(client, db, seed, end):
    db.add(*generated(seed))
    for filters in FILTERS[:4]:
        body = {"end_time": end, **filters}
        assert exact(both_paths(client, "/hourly", body)) == exact(hourly_yardstick(body)), filters


@pytest.mark.parametrize("body", [
    {"start_time": "2030-01-01", "end_time": "2030-01-31", "time_unit": "week"},   # no records at all
    {**OVERALL, "area": "NOWHERE"},
    {**OVERALL, "machine": "M1,M2", "duttype": "none,of,these"},
])
def test_empty_windows(client, db, body):
    db.add(*generated(6))
    data = both_paths(client, "/overall", body)
    assert all(v == [] for v in data.values())


def test_empty_hourly_window(client, db):
    data = both_paths(client, "/hourly", {"end_time": "2031-05-01 10:00:00"})
    assert len(data["hours"]) == 25 and set(data["total_count"]) == {0}


T = "2024-03-04 10:00:00"
T2 = "2024-03-05 10:00:00"


@pytest.mark.parametrize("rows, fpy, overall", [
    # equal times in one group: the lower id is the first record, the higher id the last
    ([("SN", "A", "FAIL", T), ("SN", "A", "PASS", T)], (0, 1), (1, 0)),
    ([("SN", "A", "PASS", T), ("SN", "A", "FAIL", T)], (1, 0), (0, 1)),
    ([("SN", "A", "PASS", T), ("SN", "A", "FAIL", T), ("SN", "A", "PASS", T)], (1, 0), (1, 0)),
    # a null area and "" are one group
    ([("SN", None, "FAIL", T), ("SN", "", "PASS", T2)], (0, 1), (1, 0)),
    # areas that differ in case or a trailing blank are groups of their own
    ([("SN", "ICT", "FAIL", T), ("SN", "ict", "PASS", T2)], (0, 1), (0, 1)),
    ([("SN", "ICT", "PASS", T), ("SN", "ICT ", "FAIL", T2)], (0, 1), (0, 1)),
    ([("SN", "ICT", "FAIL", T), ("SN", "ICT", "PASS", T2), ("SN", "ICT ", "PASS", T)], (0, 1), (1, 0)),
    # only the exact text PASS passes
    ([("SN", "A", "pass", T)], (0, 1), (0, 1)),
    ([("SN", "A", "PASS ", T)], (0, 1), (0, 1)),
    ([("SN", "A", None, T)], (0, 1), (0, 1)),
    # a retest across areas: failed first in one area, passed last in every area
    ([("SN", "ICT", "FAIL", T), ("SN", "ICT", "PASS", T2), ("SN", "FCT", "PASS", "2024-03-06 10:00:00")],
     (0, 1), (1, 0)),
    # serial numbers that differ in case are two units
    ([("sn", "A", "PASS", T), ("SN", "A", "FAIL", T)], (1, 1), (1, 1)),
])
@pytest.mark.schemas
def test_tie_group_and_verdict_rules(client, db, rows, fpy, overall):
    db.add(*(record(*r) for r in rows))
    data = both_paths(client, "/overall", {"start_time": "2024-03-01", "end_time": "2024-03-31", "time_unit": "month"})
    assert (data["fpy_pass_count"], data["fpy_fail_count"]) == ([fpy[0]], [fpy[1]])
    assert (data["pass_count"], data["fail_count"]) == ([overall[0]], [overall[1]])


def test_one_statement_per_request(client, db):
    db.add(*generated(7))
    seen = []
    eng = test_data.engine(db.url)

    def note(conn, cursor, statement, *args):
        seen.append(statement)

    event.listen(eng, "before_cursor_execute", note)
    try:
        answer(client, "/overall", {**OVERALL, "time_unit": "week"}, "auto")
        answer(client, "/hourly", {"end_time": "2023-01-02 00:00:00"}, "auto")
    finally:
        event.remove(eng, "before_cursor_execute", note)
    trend = [s for s in seen if "test_data" in s]
    # grouped in one statement, with no lookup per record
    assert len(trend) == 2 and all("GROUP BY" in s and "EXISTS" not in s for s in trend), trend


def test_windows_before_the_year_1000_stream(sqlite_client, sqlite_db):
    sqlite_db.add(record("SN", "A", "PASS", datetime(999, 12, 31, 10)), record("SN", "B", "FAIL", datetime(1000, 1, 1)))
    body = {"start_time": "0999-12-01", "end_time": "1000-01-31", "time_unit": "year"}
    sqlite_client.app.config["DATA_VISUAL_TREND_COUNTING"] = "database"
    status, _ = sqlite_client.post("/overall", body)
    assert status == 500
    assert answer(sqlite_client, "/overall", body, "auto") == answer(sqlite_client, "/overall", body, "stream")


SETTINGS = {
    "sqlite": "PRAGMA threads",
    "postgresql": "SELECT current_setting('work_mem'), current_setting('jit'), current_setting('enable_nestloop'), "
                  "current_setting('enable_mergejoin'), current_setting('enable_sort')",
    "mariadb": "SELECT @@session.tmp_table_size, @@session.max_heap_table_size, @@session.optimizer_switch, "
               "@@session.max_length_for_sort_data",
}


def test_session_settings_are_put_back(client, db):
    """The pooled connection leaves the request with the settings it came with."""
    db.add(*generated(8))
    eng = test_data.engine(db.url)
    eng.dispose()  # one pooled connection, the one the request will check out again
    with eng.connect() as c:
        before = c.execute(text(SETTINGS[db.kind])).all()
    answer(client, "/overall", {**OVERALL, "time_unit": "week"}, "database")
    with eng.connect() as c:
        assert c.execute(text(SETTINGS[db.kind])).all() == before


@pytest.mark.schemas
def test_the_index_a_shape_needs_is_asked_for_once_per_engine(client, db, monkeypatch):
    """MariaDB joins failures to their groups through an index led by sernum, named to the optimizer; a
    table without one joins the units with a failure without it. The others need no index and never ask."""
    db.add(*generated(9))
    asked = []
    get_indexes = Inspector.get_indexes
    monkeypatch.setattr(Inspector, "get_indexes", lambda self, *a, **kw: asked.append(a) or get_indexes(self, *a, **kw))
    test_data.dispose(db.url)  # a new engine, which nothing has asked about yet
    seen = []
    event.listen(test_data.engine(db.url), "before_cursor_execute", lambda c, cur, statement, *a: seen.append(statement))
    trend = []
    for _ in range(2):
        start = len(seen)
        both_paths(client, "/overall", {**OVERALL, "time_unit": "week"})
        trend += seen[start:]
        assert client.post("/stations", OVERALL)[0] == 200
    grouped = [s for s in trend if "GROUP BY" in s and "test_data" in s]
    if db.kind != "mariadb":
        assert asked == [] and not any("FORCE INDEX" in s for s in seen)
        return
    assert len(asked) == 1
    indexed = db.schema != "mariadb-no-sernum-index"
    assert all(("FORCE INDEX" in s) == indexed for s in grouped), grouped
    # Probing an IN set costs several times a join's lookup there, materialized or not.
    assert not [s for s in seen if re.search(r"\bIN \(SELECT", s)]
