"""Each route's ClickHouse statement against the plain rules, on the two-shard cluster (whole seconds)."""
from __future__ import annotations

from collections import Counter
from datetime import datetime, timedelta

import pytest

from orlith.models.dutlab import test_data
from tests.analytics import question_rules as rules
from tests.clickhouse import records, statements as st

# (window, filters): a week across New Year; one value is a containment pattern (with wildcards), several
# are exact.
CASES = {
    "all": ((datetime(2024, 12, 1), datetime(2025, 2, 1)), {}),
    "days": ((datetime(2024, 12, 30, 6), datetime(2025, 1, 3, 23, 59, 59)), {}),
    "area contains": ((datetime(2024, 12, 1), datetime(2025, 2, 1)), {"area": ["ICT"]}),
    "wildcards": ((datetime(2024, 12, 1), datetime(2025, 2, 1)), {"duttype": ["D_1"], "machine": ["M%3"]}),
    "exact lists": ((datetime(2024, 12, 29), datetime(2025, 1, 4)),
                    {"area": ["ICT", ""], "machine": ["M1", "M2"], "duttype": ["D1", "D2"]}),
}


@pytest.fixture(scope="module")
def loaded(clickhouse_database):
    clickhouse_database.clear()
    rows = clickhouse_database.add(*records.generate())
    return clickhouse_database, rows


def run(db, statement, per_shard: bool):
    with test_data.engine(db.url).connect() as conn:
        if per_shard:
            conn = conn.execution_options(settings=st.SHARD_SETTINGS)
        return conn.execute(statement).all()


def chosen(rows, case):
    (start, end), filters = CASES[case]
    return st.window(start, end, **filters), records.select(rows, start, end, **filters)


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("hourly", [False, True], ids=["day", "hour"])
def test_counting(loaded, case, hourly):
    db, rows = loaded
    conditions, kept = chosen(rows, case)
    got = Counter({tuple(r[:5]): r[5] for r in run(db, st.counting(conditions, hourly), per_shard=True)})
    assert got == records.counting(kept, hourly)


@pytest.mark.parametrize("case", CASES)
def test_options_defect_pareto(loaded, case):
    db, rows = loaded
    conditions, kept = chosen(rows, case)
    # The options take the window alone.
    (start, end), _ = CASES[case]
    (duttypes, machines, areas), = run(db, st.options(st.window(start, end)), per_shard=False)
    assert (sorted(duttypes), sorted(machines), sorted(areas)) == (
        records.options(records.select(rows, start, end)))
    assert Counter({(a, s): n for a, s, n in run(db, st.defect(conditions), per_shard=False)}) == \
        records.defect(kept)
    assert {(a, s): (t, f) for a, s, t, f in run(db, st.pareto(conditions), per_shard=False)} == \
        records.pareto(kept)


@pytest.mark.parametrize("case", CASES)
def test_stations(loaded, case):
    db, rows = loaded
    conditions, kept = chosen(rows, case)
    got = {(kind, station): tuple(rest) for kind, station, *rest in run(db, st.stations(conditions), True)}
    assert got == records.stations(kept)


SPANS = {"day": timedelta(days=1), "hour": timedelta(hours=1)}


@pytest.mark.parametrize("case", ["all", "area contains", "exact lists"])
@pytest.mark.parametrize("verdict", ["fpy_fail", "fail", "fpy_pass", "pass"])
@pytest.mark.parametrize("unit,label", [("day", "2024-12-31"), ("day", "2025-01-01"), ("hour", "2025-01-02 10:00")])
def test_units(loaded, case, verdict, unit, label):
    db, rows = loaded
    conditions, kept = chosen(rows, case)
    first = datetime.strptime(label, rules.FORMATS[unit])
    last = first + SPANS[unit] - timedelta(seconds=1)
    fpy, passed = verdict.startswith("fpy_"), verdict.endswith("pass")
    want = rules.units_of_bucket(kept, unit, label, verdict, offset=1, limit=3)
    (total, page), = run(db, st.units_matching(conditions, first, last, fpy, passed, offset=1, limit=3), True)
    assert (total, page) == (want["total"], [u["sernum"] for u in want["units"]])

    groups = {}
    for sn, area, n, first_result, first_at, last_result, last_at, failing in run(
            db, st.unit_groups(conditions, page), True):
        groups.setdefault(sn, []).append({
            "area": area, "records": n, "first_result": first_result, "first_at": str(first_at),
            "last_result": last_result, "last_at": str(last_at), "failing_steps": sorted(failing)})
    assert [{"sernum": sn, "areas": sorted(groups[sn], key=lambda a: a["area"])} for sn in page] == st.sketch_shape(want["units"])
