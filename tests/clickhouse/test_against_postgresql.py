"""Every route on the two-shard cluster against PostgreSQL, on the same generated records.

The records (ties in time broken by id, "PASS" in other cases, null and empty results and areas, null
serial numbers and step names, filter values with wildcards) are written with whole seconds and the
same ids to a throw-away PostgreSQL database and to the cluster; each request must answer the same on
both, to the kind of every number. The /options lists are in each database's own order, so they are
compared as sets.
"""
from __future__ import annotations

import pytest
from sqlalchemy import insert

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs
from refhost.app import create_app
from tests.analytics import question_records
from tests.analytics.conftest import Client
from tests.analytics.test_overall import exact
from tests.clickhouse import records

W = {"start_time": "2024-12-28", "end_time": "2025-01-04"}
FILTERS = [{}, {"area": "ICT"}, {"area": "ICT,FCT,"}, {"machine": "M_3"}, {"duttype": "D1;D2", "machine": "M1 M2"},
           {"machine": "ICT-01"}, {"area": "NOWHERE"}]

BODIES = [
    ("/options", {}), ("/options", W), ("/options", {"end_time": "2024-12-31"}),
    *[("/overall", {**W, "time_unit": u, **f}) for u in ("day", "week", "month", "year") for f in FILTERS],
    *[("/hourly", {"end_time": e, **f}) for e in ("2025-01-01 10:30:00", "2024-12-30") for f in FILTERS[:3]],
    *[("/defect", {**W, **f}) for f in FILTERS],
    *[("/pareto", {**W, **f, **lim}) for f in FILTERS for lim in ({}, {"limit": 2})],
    *[("/stations", {**W, **f}) for f in FILTERS],
    *[("/retest", {**W, "time_unit": u, **f}) for u in ("day", "week") for f in FILTERS[:3]],
    *[("/units", {**W, "time_unit": u, "label": label, "verdict": v, "limit": 7, "offset": off})
      for u, label in (("day", "2024-12-31"), ("day", "2025-01-02"), ("week", "2025-00"), ("month", "2024-12"))
      for v in ("fpy_fail", "fail", "fpy_pass", "pass") for off in (0, 5)],
    *[("/units", {"end_time": "2025-01-01 10:30:00", "time_unit": "hour", "label": "2025-01-01 08:00", "verdict": v})
      for v in ("fpy_fail", "pass")],
    # the drill-downs: a failing step, a station of either kind, a retest outcome, in every order
    *[("/units", {**W, **sel, "sort": key, "order": order, "limit": 9, "offset": off, **f})
      for sel in ({"step": "VCC"}, {"step": "电源", "step_area": "ICT"}, {"station": "M_3"}, {"station": ""},
                  {"station": "D1", "station_kind": "duttype", "verdict": "fail"},
                  {"retest": "recovered"}, {"retest": "retested", "time_unit": "week", "label": "2025-00"})
      for key, order, off in (("sernum", "desc", 0), ("duttype", "asc", 3), ("machine", "desc", 0),
                              ("records", "desc", 9), ("first_at", "asc", 0), ("last_at", "desc", 0))
      for f in FILTERS[:2]],
    *[("/units", {**W, "time_unit": "day", "label": "2024-12-31", "verdict": v, "sort": "last_at", "order": "desc"})
      for v in ("fpy_fail", "pass")],
    *[("/area_order", {**W, **f}) for f in FILTERS],
]


def generated() -> list:
    """Both generators' records, whole seconds, ids of their own."""
    rows = records.generate(seed=5)
    more = question_records.generated(3)
    for r in more:
        r["id"] += 10_000_000
    for r in rows + more:
        if r["created_at"] is not None:
            r["created_at"] = r["created_at"].replace(microsecond=0)
    return rows + more


@pytest.fixture(scope="module")
def both(clickhouse_database):
    rows = generated()
    clickhouse_database.clear()
    clickhouse_database.add(*rows)
    url = dbs.create_database("postgresql")
    dbs.create_schema(url)
    with test_data.engine(url).begin() as conn:
        conn.execute(insert(TestData.__table__), rows)
    yield {"postgresql": url, "clickhouse": clickhouse_database.url}
    test_data.configure(None)
    dbs.drop_database(url)


def answers(urls, route, body):
    out = {}
    for kind, url in urls.items():
        test_data.configure(url)
        status, envelope = Client(create_app()).post(route, body)
        assert status == 200, (kind, envelope)
        out[kind] = envelope["data"]
    return out


@pytest.mark.parametrize("route, body", BODIES, ids=[f"{r}{i}" for i, (r, _b) in enumerate(BODIES)])
def test_the_cluster_answers_as_postgresql(both, route, body):
    got = answers(both, route, body)
    if route == "/options":
        got = {k: {key: sorted(v) for key, v in data.items()} for k, data in got.items()}
    assert exact(got["clickhouse"]) == exact(got["postgresql"])


def test_the_records_fill_the_routes(both):
    """The comparison means something: units in both verdicts, failing steps, stations, retests."""
    got = answers({"clickhouse": both["clickhouse"]}, "/overall", W)["clickhouse"]
    assert min(sum(got["pass_count"]), sum(got["fail_count"]), sum(got["fpy_pass_count"])) > 50
    retest = answers({"clickhouse": both["clickhouse"]}, "/retest", W)["clickhouse"]
    assert sum(retest["recovered_count"]) > 5 and sum(retest["regressed_count"]) > 5
    for selector in ({"step": "VCC"}, {"station": "M_3"}, {"station": "D1", "station_kind": "duttype"}):
        assert answers({"clickhouse": both["clickhouse"]}, "/units", {**W, **selector})["clickhouse"]["total"] > 9
    assert len(answers({"clickhouse": both["clickhouse"]}, "/area_order", W)["clickhouse"]["areas"]) > 2
