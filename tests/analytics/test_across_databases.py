"""The same records give the same answers on SQLite, PostgreSQL and MariaDB, except where a database
compares texts differently by nature; those differences are pinned here, one row per case."""
from __future__ import annotations

from datetime import date

import pytest

from orlith.models.dutlab import test_data
from refhost import dbs, demo
from refhost.app import create_app

from .conftest import KINDS, PREFIX, Database, record

DEMO_START, DEMO_END = date(2024, 3, 4), date(2024, 3, 7)


def _make(kind: str) -> Database:
    url = dbs.create_database(kind)
    dbs.create_schema(url)
    return Database(kind, url)


@pytest.fixture(scope="module")
def app():
    return create_app()


def _post(app, database: Database, route: str, body: dict):
    test_data.configure(database.url)
    try:
        r = app.test_client().post(PREFIX + route, json=body)
        return r.status_code, r.get_json()
    finally:
        test_data.configure(None)


def _comparable(route: str, status: int, envelope: dict):
    """Everything but the elapsed time; /options lists in the database's own order, so sorted."""
    env = {k: v for k, v in envelope.items() if k != "time"}
    if route == "/options" and env.get("data"):
        env["data"] = {k: sorted(v) for k, v in env["data"].items()}
    return status, env


# ------------------------------------------------------------------ one demo window on all three


@pytest.fixture(scope="module")
def demo_databases():
    rows = list(demo.generate(seed=5, start=DEMO_START, end=DEMO_END, units=500))
    made = []
    try:
        for kind in KINDS:
            made.append(_make(kind))
            demo.load(made[-1].url, rows)
        yield rows, made
    finally:
        for d in made:
            dbs.drop_database(d.url)


def test_demo_window_is_a_realistic_line(demo_databases):
    rows, _ = demo_databases
    fails = sum(r["result"] == "FAIL" for r in rows)
    retested = {(r["sernum"], r["area"]) for r in rows if r["result"] == "FAIL"}
    assert 2_000 <= len(rows) <= 10_000
    assert fails > 50 and len(retested) > 30
    assert any(r["created_at"].microsecond for r in rows)


DAY1 = {"start_time": "2024-03-05", "end_time": "2024-03-05"}
WHOLE = {"start_time": "2024-03-04", "end_time": "2024-03-07"}

REQUESTS = [
    ("/options", {}),
    ("/options", DAY1),
    ("/options", {"start_time": "2024-03-05 06:00:00", "end_time": "2024-03-05 13:59:59"}),
    ("/overall", {**WHOLE, "time_unit": "day"}),
    ("/overall", {**WHOLE, "time_unit": "week"}),
    ("/overall", {**WHOLE, "time_unit": "month"}),
    ("/overall", {**WHOLE, "time_unit": "year"}),
    ("/overall", {**WHOLE, "area": "ICT"}),                      # one value: substring match
    ("/overall", {**WHOLE, "area": "ICT,FCT"}),                  # several: exact membership
    ("/overall", {**WHOLE, "duttype": "NX", "machine": "FCT-01, FCT-02;BI-CHAMBER-1"}),
    ("/overall", {"start_time": "2024-03-05T08:30:00.250Z", "end_time": "2024-03-06 07:59:59",
                  "time_unit": "day", "area": "BURN-IN,PACK,FCT"}),
    ("/hourly", {"end_time": "2024-03-06 13:30:15"}),
    ("/hourly", {"end_time": "2024-03-05", "area": "FCT"}),
    ("/hourly", {"end_time": "2024-03-07 23:59:59", "duttype": "QM-7,VR-2000"}),
    ("/defect", WHOLE),
    ("/defect", {**DAY1, "machine": "ICT-01,FCT-03"}),
    ("/defect", {"start_time": "2024-03-05 22:00:00", "end_time": "2024-03-06 06:00:00", "area": "CT"}),
]


@pytest.mark.parametrize("route, body", REQUESTS)
def test_same_answer_on_every_database(app, demo_databases, route, body):
    _, databases = demo_databases
    answers = {d.kind: _comparable(route, *_post(app, d, route, body)) for d in databases}
    status, env = answers["sqlite"]
    assert status == 200 and env["status"] is True
    assert any(env["data"].values())  # the request finds records, so the comparison means something
    for kind in KINDS[1:]:
        assert answers[kind] == answers["sqlite"], kind


# ------------------------------------------------------------------ where the databases differ

# Every failing record below names itself in step_name, so /defect's "defect_names" says which
# records a filter let through.
TRICKY = [
    record("S1", "ICT", "FAIL", step_name="ICT", machine="Z"),
    record("S2", "ict", "FAIL", step_name="ict", machine="Z"),
    record("S3", "ICT ", "FAIL", step_name="ICT_blank", machine="Z"),
    record("S4", "Ärea", "FAIL", step_name="Ärea", machine="Z"),
    record("S5", "Q", "FAIL", step_name="M1", machine="M1"),
    record("S6", "Q", "FAIL", step_name="M1_blank", machine="M1 "),
    record("S7", "Q", "FAIL", step_name="m1", machine="m1"),
    record("S8", "Q", "FAIL", step_name="A\\B", machine="A\\B"),
    record("S9", "Q", "FAIL", step_name="AB", machine="AB"),
    record("S10", "Q", "FAIL", step_name="5%", machine="5%"),
    record("S11", "Q", "FAIL", step_name="5x", machine="5x"),
    # grouping of step names that differ by a trailing blank or by case
    record("G1", "G", "FAIL", step_name="vcc", machine="G1", duttype="GRP"),
    record("G2", "G", "FAIL", step_name="vcc ", machine="G1", duttype="GRP"),
    record("G3", "G", "FAIL", step_name="VCC", machine="G1", duttype="GRP"),
    # a null area and an empty one
    record("N1", None, "FAIL", step_name="null_area", machine="N", duttype="NUL"),
    *[record(f"N{i}", "", "FAIL", step_name="empty_area", machine="N", duttype="NUL") for i in range(2, 5)],
    # fractions of a second at the end bound
    record("F1", "F", "FAIL", "2024-03-05 23:59:59", step_name="on_bound", machine="F", duttype="FRAC"),
    record("F2", "F", "FAIL", "2024-03-05 23:59:59.500000", step_name="after_bound", machine="F", duttype="FRAC"),
]
MONTH = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
SAME = "same"


@pytest.fixture(scope="module")
def tricky_databases():
    made = []
    try:
        for kind in KINDS:
            made.append(_make(kind))
            made[-1].add(*TRICKY)
        yield made
    finally:
        for d in made:
            dbs.drop_database(d.url)


@pytest.mark.parametrize("column, value, sqlite, postgresql, mariadb", [
    # LIKE (one filter value): SQLite folds ASCII case, the servers compare exactly
    ("area", "ict", {"ICT", "ict", "ICT_blank"}, {"ict"}, {"ict"}),
    ("area", "ICT", {"ICT", "ict", "ICT_blank"}, {"ICT", "ICT_blank"}, {"ICT", "ICT_blank"}),
    ("machine", "m1", {"M1", "M1_blank", "m1"}, {"m1"}, {"m1"}),
    # ...but only ASCII: the A-umlaut must match itself on SQLite too
    ("area", "ÄREA", {"Ärea"}, set(), set()),
    ("area", "ärea", set(), set(), set()),
    # LIKE escapes: the servers read a backslash as the escape character, SQLite has none
    ("machine", "A\\B", {"A\\B"}, {"AB"}, {"AB"}),
    ("machine", "A\\\\B", set(), {"A\\B"}, {"A\\B"}),
    ("machine", "5\\%", set(), {"5%"}, {"5%"}),
    ("machine", "5%", {"5%", "5x"}, SAME, SAME),  # an unescaped wildcard is one everywhere
    # IN (several values): exact everywhere, case and trailing blanks included (no padding on MariaDB)
    ("area", "ICT,nothing", {"ICT"}, SAME, SAME),
    ("machine", "M1,nothing", {"M1"}, SAME, SAME),
    ("machine", "m1,nothing", {"m1"}, {"m1"}, {"m1"}),
])
def test_filter_matches_by_database(app, tricky_databases, column, value, sqlite, postgresql, mariadb):
    want = {"sqlite": sqlite, "postgresql": postgresql, "mariadb": mariadb}
    for d in tricky_databases:
        status, env = _post(app, d, "/defect", {**MONTH, column: value})
        assert status == 200, d.kind
        expected = want[d.kind] if want[d.kind] is not SAME else sqlite
        assert set(env["data"]["defect_names"]) == expected, d.kind


def test_case_and_trailing_blanks_keep_groups_apart(app, tricky_databases):
    for d in tricky_databases:
        _, env = _post(app, d, "/defect", {**MONTH, "duttype": "GRP"})
        assert env["data"]["defect_names"] == ["VCC", "vcc", "vcc "], d.kind
        assert env["data"]["defect_data_by_area"] == {"G": [1, 1, 1]}, d.kind


def test_options_distinct_values_as_stored(app, tricky_databases):
    exact_areas = sorted({r["area"] for r in TRICKY if r["area"]})
    exact_machines = sorted({r["machine"] for r in TRICKY})
    for d in tricky_databases:
        _, env = _post(app, d, "/options", MONTH)
        got = sorted(env["data"]["areas"]), sorted(env["data"]["machines"])
        assert got == (exact_areas, exact_machines), d.kind


@pytest.mark.parametrize("duttype, window", [
    ("NUL", MONTH),                                              # null and empty area: one "" area
    ("FRAC", {"start_time": "2024-03-05", "end_time": "2024-03-05"}),  # 23:59:59.5 lies after the day
])
def test_same_answer_for_edge_records(app, tricky_databases, duttype, window):
    answers = {d.kind: _comparable("/defect", *_post(app, d, "/defect", {**window, "duttype": duttype}))
               for d in tricky_databases}
    for kind in KINDS[1:]:
        assert answers[kind] == answers["sqlite"], kind
    data = answers["sqlite"][1]["data"]
    if duttype == "NUL":
        assert data["areas"] == [""] and data["defect_data_by_area"] == {"": [3, 1]}
    else:
        assert data["defect_names"] == ["on_bound"]
