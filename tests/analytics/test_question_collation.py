"""The question routes compare results exactly on MariaDB even when the column's collation folds case."""
from __future__ import annotations

import pytest
from sqlalchemy import text

from orlith.models.dutlab import test_data
from refhost import dbs
from refhost.app import create_app

from .conftest import Client, Database, record

WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}


@pytest.fixture
def folding_client():
    url = dbs.create_database("mariadb")
    try:
        dbs.create_schema(url)
        with test_data.engine(url).begin() as conn:
            conn.execute(text("ALTER TABLE test_data MODIFY result VARCHAR(16) "
                              "CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"))
        test_data.configure(url)
        db = Database("mariadb", url)
        at = "2024-03-04 10:00:00"
        db.add(record("A", "ICT", "pass", at, step_name="R1"), record("B", "ICT", "fail", at, step_name="R1"),
               record("C", "ICT", "FAIL", at, step_name="R1"), record("D", "ICT", "PASS", at, step_name="R1"),
               record("C", "ICT", "Pass", "2024-03-04 11:00:00", step_name="R1"))
        yield Client(create_app())
    finally:
        test_data.configure(None)
        dbs.drop_database(url)


def test_results_compare_exactly_under_a_case_folding_collation(folding_client):
    pareto = folding_client.post("/pareto", WINDOW)[1]["data"]
    assert [(a["failures"], a["steps"][0]["tested"]) for a in pareto["areas"]] == [(1, 5)]
    machine = folding_client.post("/stations", WINDOW)[1]["data"]["machines"][0]
    assert (machine["units"], machine["fpy_pass"], machine["pass"], machine["failing_records"]) == (4, 1, 1, 1)
    retest = folding_client.post("/retest", WINDOW)[1]["data"]
    assert (retest["total_count"], retest["still_failing_count"], retest["retested_count"]) == ([4], [3], [1])
    units = folding_client.post("/units", {**WINDOW, "label": "2024-03-04", "verdict": "pass"})[1]["data"]
    assert [u["sernum"] for u in units["units"]] == ["D"]


def _pair(first, second, **extra):
    """One unit's records in two texts that a case-folding or blank-padding collation takes for one."""
    return [record(first, "ICT", "PASS", "2024-03-04 08:00:00", **extra),
            record(second, "ICT", "FAIL", "2024-03-04 09:00:00", **extra)]


@pytest.mark.schemas
@pytest.mark.parametrize("path", ["stream", "database"])
def test_texts_that_differ_by_a_blank_or_case_stay_apart(client, db, path):
    db.add(*_pair("SN1", "SN1 "), *_pair("sn2", "SN2"),
           *[record("U3", area, "FAIL", f"2024-03-04 1{i}:00:00") for i, area in enumerate(["ICT", "ICT "])],
           *[record("U4", "FCT", "FAIL", "2024-03-04 10:00:00", step_name=s, machine=m)
             for s, m in [("vcc", "M1"), ("vcc ", "M1 "), ("VCC", "m1")]])
    client.app.config["DATA_VISUAL_TREND_COUNTING"] = path
    overall = client.post("/overall", WINDOW)[1]["data"]
    # SN1, "SN1 ", sn2, SN2, U3, U4: four fail first (and last) pass, SN1 and sn2 pass
    assert (overall["fpy_fail_count"], overall["fail_count"], overall["pass_count"]) == ([4], [4], [2])
    retest = client.post("/retest", WINDOW)[1]["data"]
    assert (retest["total_count"], retest["recovered_count"], retest["still_failing_count"]) == ([6], [0], [4])
    assert retest["recovered_count"][0] + retest["still_failing_count"][0] == overall["fpy_fail_count"][0]
    units = client.post("/units", {**WINDOW, "label": "2024-03-04", "verdict": "fpy_fail"})[1]["data"]
    assert [u["sernum"] for u in units["units"]] == ["SN1 ", "SN2", "U3", "U4"]
    assert [a["area"] for a in units["units"][2]["areas"]] == ["ICT", "ICT "]
    assert units["units"][3]["areas"][0]["failing_steps"] == ["VCC", "vcc", "vcc "]
    pareto = client.post("/pareto", WINDOW)[1]["data"]
    fct = next(a for a in pareto["areas"] if a["area"] == "FCT")
    assert sorted(s["step_name"] for s in fct["steps"]) == ["VCC", "vcc", "vcc "]
    machines = {m["machine"]: m["units"] for m in client.post("/stations", WINDOW)[1]["data"]["machines"]}
    assert machines == {"M1": 6, "M1 ": 1, "m1": 1}  # U4 was tested on all three
