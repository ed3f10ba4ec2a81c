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
