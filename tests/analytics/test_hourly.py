"""POST /hourly: a fixed 25-hour axis ending at end_time."""
from __future__ import annotations

from datetime import datetime, timedelta

import pytest

from orlith.i18n import get_message

from .conftest import record
from .test_overall import exact


def axis(first):
    t = datetime.fromisoformat(first)
    return [(t + timedelta(hours=i)).strftime("%Y-%m-%d %H:00") for i in range(25)]


@pytest.mark.parametrize("end, first", [
    ("2024-05-01 10:30:15", "2024-04-30 10:00"),
    ("2024-05-01T10:30:15.250Z", "2024-04-30 10:00"),
    ("2024-05-01", "2024-04-30 00:00"),               # a date alone is its midnight, not its end
    ("2024-03-01 00:00:00", "2024-02-29 00:00"),
])
def test_axis_runs_from_end_minus_a_day(sqlite_client, end, first):
    status, body = sqlite_client.post("/hourly", {"end_time": end, "start_time": "2024-01-01"})
    assert status == 200 and body["message"] == get_message("DATA_VISUAL_HOURLY_SUCCESS", "en")
    assert body["data"]["hours"] == axis(first)


@pytest.mark.parametrize("body", [{}, {"end_time": ""}, {"end_time": None}, {"end_time": "yesterday"},
                                  {"end_time": "2024-05-01 10:30"}])
def test_a_missing_or_unreadable_end_means_now(sqlite_client, body):
    before = datetime.now()
    _, answer = sqlite_client.post("/hourly", body)
    after = datetime.now()
    hours = answer["data"]["hours"]
    assert len(hours) == 25
    assert hours[-1] in {before.strftime("%Y-%m-%d %H:00"), after.strftime("%Y-%m-%d %H:00")}


def test_empty_window_lists_every_hour_with_integer_zero_rates(client):
    _, body = client.post("/hourly", {"end_time": "2024-05-01 10:30:15"})
    data = body["data"]
    assert len(data["hours"]) == 25
    for key in ("pass_count", "fail_count", "total_count", "fpy_pass_count", "fpy_fail_count", "fpy_total_count",
                "yield_rate", "cumulative_yield", "fpy_rate", "fpy_cumulative_yield"):
        assert exact(data[key]) == exact([0] * 25), key


def test_partial_first_and_last_hours(client, db):
    db.add(record("OUT1", created_at="2024-04-30 10:30:14"), record("IN1", created_at="2024-04-30 10:30:15"),
           record("IN2", created_at="2024-05-01 10:30:15"), record("OUT2", created_at="2024-05-01 10:30:16"))
    _, body = client.post("/hourly", {"end_time": "2024-05-01 10:30:15"})
    totals = body["data"]["total_count"]
    assert totals[0] == 1 and totals[-1] == 1 and sum(totals) == 2


def test_rates_of_hours_with_and_without_units(client, db):
    db.add(record("A", result="PASS", created_at="2024-05-01 10:05:00"),
           record("B", result="PASS", created_at="2024-05-01 10:15:00"),
           record("C", result="FAIL", created_at="2024-05-01 12:05:00"),
           record("D", result="FAIL", created_at="2024-05-01 12:15:00"))
    _, body = client.post("/hourly", {"end_time": "2024-05-01 20:00:00"})
    data = body["data"]
    i = data["hours"].index("2024-05-01 10:00")
    assert exact(data["yield_rate"][i:i + 3]) == exact([100.0, 0, 0.0])
    assert exact(data["cumulative_yield"][i:i + 3]) == exact([100.0, 100.0, 50.0])
    assert exact(data["cumulative_yield"][:i]) == exact([0] * i)


def test_a_retest_splits_fpy_and_overall_between_hours(client, db):
    db.add(record("A", result="FAIL", created_at="2024-05-01 09:10:00"),
           record("A", result="PASS", created_at="2024-05-01 11:20:00"))
    _, body = client.post("/hourly", {"end_time": "2024-05-01 20:00:00"})
    data = body["data"]
    h = data["hours"]
    assert data["fpy_fail_count"][h.index("2024-05-01 09:00")] == 1
    assert data["pass_count"][h.index("2024-05-01 11:00")] == 1
    assert sum(data["total_count"]) == 1 and sum(data["fpy_total_count"]) == 1


def test_the_end_of_the_calendar_fails_inside_the_guarded_block(sqlite_client, capfd):
    # The axis steps one hour past the end: beyond year 9999 the runtime's date arithmetic overflows.
    status, body = sqlite_client.post("/hourly", {"end_time": "9999-12-31 23:30:00"})
    assert status == 500 and body["data"] is None
    assert "OverflowError" in capfd.readouterr().err


def test_a_failing_session_answers_500(sqlite_client, monkeypatch, capfd, sessions):
    from orlith.models.dutlab.test_data import TestData

    def broken(self):
        raise RuntimeError("no database")
        yield  # pragma: no cover

    monkeypatch.setattr(TestData, "get_db", broken)
    status, body = sqlite_client.post("/hourly", {"end_time": "2024-05-01 10:00:00"})
    assert status == 500 and body["status"] is False
    assert "no database" in capfd.readouterr().err
