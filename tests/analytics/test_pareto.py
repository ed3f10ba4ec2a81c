"""POST /pareto: failing steps per area, largest first, with shares and fail rates."""
from __future__ import annotations

from datetime import datetime

import pytest

from orlith.i18n import get_message

from . import question_rules as rules
from .conftest import record
from .question_records import WINDOW, generated, stored
from .test_overall import exact


@pytest.mark.schemas
@pytest.mark.parametrize("limit, used", [(None, 20), (0, 20), (1, 1), ("3", 3), (2.9, 2), (100, 100)])
def test_answers_equal_the_plain_rules_on_generated_records(client, db, limit, used):
    rows = generated(5)
    db.add(*rows)
    body = dict(WINDOW) if limit is None else {**WINDOW, "limit": limit}
    status, answer = client.post("/pareto", body)
    assert status == 200 and answer["message"] == get_message("DATA_VISUAL_PARETO_SUCCESS", "en")
    assert exact(answer["data"]) == exact(rules.pareto(stored(WINDOW), used))


def test_ties_by_name_the_rest_merged_and_null_area_with_empty(client, db):
    at = datetime(2024, 3, 5, 10)
    fails = [("A", "Y"), ("A", "Y"), ("A", "X"), ("A", "X"), ("A", "Z"), ("A", "W"), (None, "Q"), ("", "Q")]
    db.add(*[record(f"S{i}", area, "FAIL", at, step_name=step) for i, (area, step) in enumerate(fails)],
           record("P1", "A", "PASS", at, step_name="X"), record("P2", "A", "fail", at, step_name="W"),
           record("P3", "A", "FAIL", at, step_name=None))
    _, answer = client.post("/pareto", {"start_time": "2024-03-05", "end_time": "2024-03-05", "limit": 2})
    assert exact(answer["data"]) == exact({"limit": 2, "areas": [
        {"area": "", "failures": 2, "steps": [
            {"step_name": "Q", "count": 2, "share": 100.0, "cumulative_share": 100.0, "tested": 2,
             "fail_rate": 100.0}]},
        {"area": "A", "failures": 6, "steps": [
            {"step_name": "X", "count": 2, "share": 33.33, "cumulative_share": 33.33, "tested": 3,
             "fail_rate": 66.67},
            {"step_name": "Y", "count": 2, "share": 33.33, "cumulative_share": 66.67, "tested": 2,
             "fail_rate": 100.0},
            {"step_name": None, "other": 2, "count": 2, "share": 33.33, "cumulative_share": 100.0,
             "tested": 3, "fail_rate": 66.67}]},
    ]})


def test_an_empty_window_has_no_areas(client, db):
    db.add(record("A", "ICT", "PASS", "2024-03-05 10:00:00"))
    status, answer = client.post("/pareto", {"start_time": "2024-03-06", "end_time": "2024-03-07"})
    assert status == 200 and answer["data"] == {"limit": 20, "areas": []}


@pytest.mark.parametrize("limit", ["abc", None, -1, [3], "2.5"])
def test_a_limit_that_is_no_count_is_refused(sqlite_client, sessions, limit):
    status, answer = sqlite_client.post("/pareto", {**WINDOW, "limit": limit})
    assert status == 400 and answer["data"] is None
    assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en")
    assert sessions["opened"] == 0
