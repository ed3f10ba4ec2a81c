"""POST /defect: failing records per (area, step), counted by the database."""
from __future__ import annotations

import pytest

from orlith.i18n import get_message

from . import reference
from .conftest import record

DAY = {"start_time": "2024-05-01", "end_time": "2024-05-01"}


def fails(area, step, n, at="2024-05-01 10:00:00", sernum="SN"):
    return [record(f"{sernum}{i}", area, "FAIL", at, step_name=step) for i in range(n)]


def test_counts_sorted_largest_first_and_padded_not_aligned(client, db):
    db.add(*fails("A", "Y", 4), *fails("A", "X", 1), *fails("B", "Z", 3), *fails("B", "X", 2))
    status, body = client.post("/defect", DAY)
    assert status == 200 and body["message"] == get_message("DATA_VISUAL_DEFECT_SUCCESS", "en")
    assert body["data"] == {
        "areas": ["A", "B"],
        "defect_names": ["X", "Y", "Z"],
        "defect_data_by_area": {"A": [4, 1, 0], "B": [3, 2, 0]},
        "max_defect_name_len": 1,
    }


def test_only_failing_records_with_a_step_in_the_window_count(client, db):
    db.add(*fails("A", "X", 2), record("P", "A", "PASS", "2024-05-01 10:00:00", step_name="X"),
           record("N", "A", "FAIL", "2024-05-01 10:00:00", step_name=None),
           record("L", "A", "fail", "2024-05-01 10:00:00", step_name="X"),
           *fails("A", "X", 5, at="2024-05-02 00:00:00"), *fails("A", "X", 1, at="2024-05-01 23:59:59"))
    _, body = client.post("/defect", DAY)
    assert body["data"]["defect_data_by_area"] == {"A": [3]}


def test_one_unit_failing_a_step_three_times_counts_three(client, db):
    db.add(*[record("SAME", "A", "FAIL", f"2024-05-01 1{i}:00:00", step_name="X") for i in range(3)])
    _, body = client.post("/defect", DAY)
    assert body["data"]["defect_data_by_area"] == {"A": [3]}


def test_names_sort_by_code_point_and_length_counts_code_points(client, db):
    db.add(*fails("b", "vcc", 1), *fails("B", "VCC", 2), *fails("B", "电压测试", 1), *fails("a", "Ω", 1))
    _, body = client.post("/defect", DAY)
    data = body["data"]
    assert data["areas"] == ["B", "a", "b"]
    assert data["defect_names"] == ["VCC", "vcc", "Ω", "电压测试"]
    assert data["max_defect_name_len"] == 4


def test_no_failures_gives_the_empty_answer(client, db):
    db.add(record("P", "A", "PASS", "2024-05-01 10:00:00"))
    _, body = client.post("/defect", DAY)
    assert body["data"] == {"areas": [], "defect_names": [], "defect_data_by_area": {}, "max_defect_name_len": 0}


def test_a_null_area_is_filed_under_the_empty_area(client, db):
    db.add(*fails(None, "X", 2), *fails("", "X", 1), *fails("", "Y", 4), *fails("A", "X", 1))
    _, body = client.post("/defect", DAY)
    assert body["data"]["areas"] == ["", "A"]
    assert body["data"]["defect_data_by_area"] == {"": [4, 3], "A": [1, 0]}


def test_filters_apply(client, db):
    db.add(*fails("ICT", "X", 2), *fails("FCT", "X", 1))
    _, body = client.post("/defect", {**DAY, "area": "ICT"})
    assert body["data"]["areas"] == ["ICT"]


@pytest.mark.parametrize("body", [{"end_time": "2024-05-01"}, {"start_time": "2024-05-01", "end_time": ""},
                                  {"start_time": "2024-05-01 10:30", "end_time": "2024-05-01"}, {}])
def test_a_missing_window_answers_400_without_the_database(sqlite_client, sessions, body):
    status, answer = sqlite_client.post("/defect", body)
    assert status == 400 and answer["data"] is None and sessions["opened"] == 0


@pytest.mark.parametrize("limit, status", [(5, 200), ("7", 200), (0, 200), (None, 500), ("many", 500), (2.5, 200)])
def test_limit_is_read_as_an_integer_and_limits_nothing(sqlite_client, sqlite_db, limit, status):
    sqlite_db.add(*fails("A", "X", 1), *fails("A", "Y", 1), *fails("A", "Z", 1))
    code, body = sqlite_client.post("/defect", {**DAY, "limit": limit})
    assert code == status
    if status == 200:
        assert body["data"]["defect_names"] == ["X", "Y", "Z"]
    else:
        assert body is None  # the framework's own error page, no envelope


def test_a_failing_query_answers_500_with_a_trace(sqlite_client, capfd, sessions):
    status, body = sqlite_client.post("/defect", {**DAY, "machine": {"M": 1}})
    assert status == 500 and body["data"] is None
    assert "get_defect_data" in capfd.readouterr().err
    assert sessions == {"opened": 1, "released": 1}


def test_the_reshaping_matches_the_plain_rules(client, db):
    import random
    rng = random.Random(5)
    rows = []
    for i in range(400):
        area = rng.choice(["ICT", "FCT", "PACK"])
        step = rng.choice(["VCC", "I2C", "LED", "FW", "TEMP", "RF"])
        rows.append(record(f"S{i}", area, rng.choice(["FAIL", "PASS"]), "2024-05-01 08:00:00", step_name=step))
    db.add(*rows)
    _, body = client.post("/defect", DAY)
    counts = {}
    for r in rows:
        if r["result"] == "FAIL":
            counts[(r["area"], r["step_name"])] = counts.get((r["area"], r["step_name"]), 0) + 1
    grouped = sorted(counts.items(), key=lambda kv: (kv[0][0], -kv[1]))
    want = reference.defect_data([(a, s, n) for (a, s), n in grouped])
    assert body["data"] == want
