"""POST /units: the units behind one bucket of /overall or /hourly, with their groups, paged."""
from __future__ import annotations

from datetime import datetime, timedelta

import pytest

from orlith.i18n import get_message

from . import question_rules as rules
from .conftest import record
from .question_records import WINDOW, generated, stored
from .test_overall import exact

VERDICTS = ["fpy_fail", "fail", "fpy_pass", "pass"]
SERIES = {"fpy_fail": "fpy_fail_count", "fail": "fail_count", "fpy_pass": "fpy_pass_count", "pass": "pass_count"}


@pytest.mark.schemas
@pytest.mark.parametrize("unit, label", [("day", "2024-12-30"), ("day", "2025-01-02"), ("week", "2024-52"),
                                         ("week", "2025-00"), ("month", "2024-12"), ("year", "2025")])
def test_answers_equal_the_plain_rules_on_generated_records(client, db, unit, label):
    rows = generated(9)
    db.add(*rows)
    inside = stored(WINDOW)
    seen = 0
    for verdict in VERDICTS:
        status, answer = client.post("/units", {**WINDOW, "time_unit": unit, "label": label, "verdict": verdict})
        assert status == 200 and answer["message"] == get_message("DATA_VISUAL_UNITS_SUCCESS", "en")
        want = rules.units_of_bucket(inside, unit, label, verdict)
        assert exact(answer["data"]) == exact(want)
        seen += want["total"]
    assert seen > 0


def test_pages_cover_the_bucket_once_in_order(client, db):
    rows = generated(9)
    db.add(*rows)
    body = {**WINDOW, "time_unit": "month", "label": "2024-12", "verdict": "fpy_pass"}
    whole = client.post("/units", {**body, "limit": 500})[1]["data"]
    pages, offset = [], 0
    while True:
        page = client.post("/units", {**body, "limit": 7, "offset": offset})[1]["data"]
        assert page["total"] == whole["total"] and page["limit"] == 7 and page["offset"] == offset
        if not page["units"]:
            break
        pages += page["units"]
        offset += 7
    assert whole["total"] > 7 and pages == whole["units"]
    assert [u["sernum"] for u in pages] == sorted(u["sernum"] for u in pages)


@pytest.mark.parametrize("unit", ["day", "week", "month", "year"])
def test_totals_equal_the_counts_of_every_overall_bucket(client, db, unit):
    db.add(*generated(10, ties=False))
    overall = client.post("/overall", {**WINDOW, "time_unit": unit})[1]["data"]
    for i, label in enumerate(overall["time_points"]):
        for verdict, series in SERIES.items():
            answer = client.post("/units", {**WINDOW, "time_unit": unit, "label": label, "verdict": verdict})[1]
            assert answer["data"]["total"] == overall[series][i], (label, verdict)


def test_totals_equal_the_counts_of_every_hourly_bucket(client, db):
    end = "2025-01-01 10:30:00"
    rows = generated(11, ties=False)
    db.add(*rows)
    hourly = client.post("/hourly", {"end_time": end})[1]["data"]
    assert sum(hourly["total_count"]) > 0
    for i, label in enumerate(hourly["hours"]):
        for verdict, series in SERIES.items():
            answer = client.post("/units", {"end_time": end, "time_unit": "hour", "label": label, "verdict": verdict})[1]
            assert answer["data"]["total"] == hourly[series][i], (label, verdict)
    # the hourly window is the 24 hours before end_time, whatever start_time says
    lo, hi = datetime(2024, 12, 31, 10, 30), datetime(2025, 1, 1, 10, 30)
    label = hourly["hours"][3]
    got = client.post("/units", {"start_time": "2000-01-01", "end_time": end, "time_unit": "hour",
                                 "label": label, "verdict": "fpy_fail"})[1]["data"]
    assert exact(got) == exact(rules.units_of_bucket(rules.in_window(rows, lo, hi), "hour", label, "fpy_fail"))


M1 = {"first_machine": "M1", "last_machine": "M1"}


def test_groups_of_a_unit(client, db):
    db.add(record("U", "ICT", "FAIL", "2024-03-04 08:00:00.250000", step_name="R12"),
           record("U", "ICT", "FAIL", "2024-03-04 08:00:00.250000", step_name="C7"),
           record("U", "ICT", "PASS", "2024-03-04 09:00:00", step_name="R12"),
           record("U", None, "FAIL", "2024-03-04 10:00:00", step_name="R12"),
           record("U", "", "fail", "2024-03-05 07:00:00", step_name="X"),
           record("U", "FCT", "FAIL", "2024-03-04 11:00:00", step_name=None))
    _, answer = client.post("/units", {"start_time": "2024-03-01", "end_time": "2024-03-31", "label": "2024-03-05",
                                       "verdict": "fail"})
    assert answer["data"] == {"total": 1, "offset": 0, "limit": 50, "time_unit": "day", "label": "2024-03-05",
                              "verdict": "fail", "units": [{"sernum": "U", "duttype": "D1", "areas": [
        {"area": "", "records": 2, "first_result": "FAIL", "first_at": "2024-03-04 10:00:00",
         "last_result": "fail", "last_at": "2024-03-05 07:00:00", "failing_steps": ["R12"], **M1},
        {"area": "FCT", "records": 1, "first_result": "FAIL", "first_at": "2024-03-04 11:00:00",
         "last_result": "FAIL", "last_at": "2024-03-04 11:00:00", "failing_steps": [], **M1},
        {"area": "ICT", "records": 3, "first_result": "FAIL", "first_at": "2024-03-04 08:00:00.250000",
         "last_result": "PASS", "last_at": "2024-03-04 09:00:00", "failing_steps": ["C7", "R12"], **M1},
    ]}]}


@pytest.mark.parametrize("extra, total", [({"label": "2024-03-06"}, 0), ({"label": "2024-03-04"}, 1),
                                          ({"label": "2024-03-04", "offset": 5}, 1),
                                          ({"label": "2024-03-04", "limit": 10_000}, 1)])
def test_empty_buckets_and_pages(client, db, extra, total):
    db.add(record("U", "ICT", "FAIL", "2024-03-04 08:00:00"))
    status, answer = client.post("/units", {"start_time": "2024-03-01", "end_time": "2024-03-31",
                                            "verdict": "fpy_fail", **extra})
    assert status == 200 and answer["data"]["total"] == total
    assert len(answer["data"]["units"]) == (total if "offset" not in extra else 0)
    assert answer["data"]["limit"] == (500 if "limit" in extra else 50)


GOOD = {"start_time": "2024-03-01", "end_time": "2024-03-31", "label": "2024-03-04", "verdict": "fail"}


@pytest.mark.parametrize("change", [
    {"label": None}, {"label": ""}, {"label": "2024-3-4"}, {"label": "2024-02-30"}, {"label": "2024-03-04 "},
    {"label": 20240304}, {"time_unit": "week", "label": "2024-54"}, {"time_unit": "week", "label": "2024-00"},
    {"time_unit": "month", "label": "2024-13"}, {"time_unit": "year", "label": "24"},
    {"time_unit": "hour", "label": "2024-03-04 08:30"}, {"time_unit": "hour", "label": "2024-03-04"},
    {"verdict": None}, {"verdict": "FAIL"}, {"verdict": "retest"}, {"verdict": "fail\ud800"}, {"verdict": ["fail"]},
    {"label": "2024-03-04\udc80"},
    {"limit": "many"}, {"limit": -1}, {"offset": -1}, {"offset": "x"}, {"offset": None},
    {"start_time": None}, {"end_time": "2024-03-31 10:00"},
])
def test_a_bad_field_is_refused_before_any_database_access(sqlite_client, sessions, change):
    body = {k: v for k, v in {**GOOD, **change}.items() if v is not None or k in ("verdict", "offset", "label")}
    status, answer = sqlite_client.post("/units", body)
    assert status == 400 and answer["data"] is None
    assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en")
    assert sessions["opened"] == 0


def test_the_hour_unit_needs_no_start(sqlite_client, sqlite_db):
    at = datetime(2024, 3, 4, 8, 15)
    sqlite_db.add(record("U", "ICT", "FAIL", at))
    status, answer = sqlite_client.post("/units", {"time_unit": "hour", "end_time": "2024-03-04 20:00:00",
                                                   "label": "2024-03-04 08:00", "verdict": "fpy_fail"})
    assert status == 200 and answer["data"]["total"] == 1 and answer["data"]["time_unit"] == "hour"
    # no end: the 24 hours before now
    now = datetime.now()
    sqlite_db.add(record("V", "ICT", "FAIL", now - timedelta(minutes=1)))
    _, answer = sqlite_client.post("/units", {"time_unit": "hour", "label": (now - timedelta(minutes=1)).strftime(
        "%Y-%m-%d %H:00"), "verdict": "fpy_fail"})
    assert [u["sernum"] for u in answer["data"]["units"]] == ["V"]
