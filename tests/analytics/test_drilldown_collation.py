"""The drill-down selectors compare texts exactly on MariaDB even when the columns' collation folds case
and pads blanks, as a host's own schema may have it."""
from __future__ import annotations

import pytest
from sqlalchemy import text

from orlith.models.dutlab import test_data
from refhost import dbs
from refhost.app import create_app

from .conftest import Client, Database, record

WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
VARIANTS = ["M1", "M1 ", "m1", " M1"]


@pytest.fixture(scope="module")
def folding_client():
    url = dbs.create_database("mariadb")
    try:
        dbs.create_schema(url)
        with test_data.engine(url).begin() as conn:
            for column, size in (("sernum", 64), ("machine", 64), ("step_name", 255)):
                conn.execute(text(f"ALTER TABLE test_data MODIFY {column} VARCHAR({size}) "
                                  "CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"))
        test_data.configure(url)
        db = Database("mariadb", url)
        at = "2024-03-04 10:00:00"
        # units told apart by their number; step and machine differ only in case and blanks
        db.add(*[record(f"U{i}", "ICT", "FAIL", at, step_name=v.replace("M", "R"), machine=v)
                 for i, v in enumerate(VARIANTS)])
        # one unit's records under serial numbers that the collation takes as equal
        db.add(*[record(v.replace("M", "S"), "FCT", "PASS", at, machine="X") for v in VARIANTS])
        yield Client(create_app())
    finally:
        test_data.configure(None)
        dbs.drop_database(url)


@pytest.mark.parametrize("i", range(len(VARIANTS)))
def test_selectors_and_records_compare_bytes(folding_client, i):
    variant = VARIANTS[i]
    for fields in ({"step": variant.replace("M", "R")}, {"station": variant}):
        answer = folding_client.post("/units", {**WINDOW, **fields})[1]["data"]
        assert [u["sernum"] for u in answer["units"]] == [f"U{i}"], fields
    records = folding_client.post("/records", {**WINDOW, "sernum": variant.replace("M", "S")})[1]["data"]
    assert records["total"] == 1 and records["records"][0]["area"] == "FCT"
