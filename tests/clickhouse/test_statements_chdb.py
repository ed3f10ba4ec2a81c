"""The same statements on a current ClickHouse (chdb, in process) with times to the microsecond.

18.16 keeps whole seconds; here created_at is DateTime64(6), so ties inside one second are decided by
the fraction, as on PostgreSQL, and only equal microseconds fall back to the id.
"""
from __future__ import annotations

from collections import Counter
from datetime import datetime

import pytest

from orlith.models.dutlab import test_data
from tests.analytics import question_rules as rules
from tests.clickhouse import kinds, records, statements as st


@pytest.fixture(scope="module")
def chdb(chdb_url):
    kind = kinds.ChdbRoutes(chdb_url)
    kind.clear()
    rows = records.generate(seed=11, micros=True)
    kind.add(*rows)
    yield test_data.engine(chdb_url), rows
    kind.clear()


def run(eng, statement):
    with eng.connect() as conn:
        return conn.execute(statement).all()


WINDOWS = {
    "all": (datetime(2024, 12, 1), datetime(2025, 2, 1), {}),
    "filtered": (datetime(2024, 12, 30, 6), datetime(2025, 1, 4, 23, 59, 59),
                 {"area": ["ICT"], "machine": ["M1", "M_3"]}),
}


@pytest.mark.parametrize("case", WINDOWS)
def test_statements_with_microseconds(chdb, case):
    eng, rows = chdb
    start, end, filters = WINDOWS[case]
    conditions = st.window(start, end, **filters)
    kept = records.select(rows, start, end, **filters)
    for hourly in (False, True):
        got = Counter({tuple(r[:5]): r[5] for r in run(eng, st.counting(conditions, hourly))})
        assert got == records.counting(kept, hourly)
    assert Counter({(a, s): n for a, s, n in run(eng, st.defect(conditions))}) == records.defect(kept)
    assert {(a, s): (t, f) for a, s, t, f in run(eng, st.pareto(conditions))} == records.pareto(kept)
    assert {(k, s): tuple(rest) for k, s, *rest in run(eng, st.stations(conditions))} == records.stations(kept)
    (duttypes, machines, areas), = run(eng, st.options(st.window(start, end)))
    assert (sorted(duttypes), sorted(machines), sorted(areas)) == records.options(
        records.select(rows, start, end))

    # /units of one day, by first pass: the page, then its groups with their exact times.
    first, last = datetime(2025, 1, 1), datetime(2025, 1, 1, 23, 59, 59, 999999)
    want = rules.units_of_bucket(kept, "day", "2025-01-01", "fpy_fail", offset=0, limit=5)
    (total, page), = run(eng, st.units_matching(conditions, first, last, True, False, 0, 5))
    assert (total, page) == (want["total"], [u["sernum"] for u in want["units"]])
    groups = {}
    for sn, area, n, fr, fa, lr, la, failing in run(eng, st.unit_groups(conditions, page)):
        groups.setdefault(sn, []).append({"area": area, "records": n, "first_result": fr, "first_at": str(fa),
                                          "last_result": lr, "last_at": str(la), "failing_steps": sorted(failing)})
    assert [{"sernum": sn, "areas": sorted(groups[sn], key=lambda a: a["area"])} for sn in page] == st.sketch_shape(want["units"])
