"""Bucket labels match the runtime's strftime."""
from __future__ import annotations

import random
from datetime import date, datetime, timedelta

import pytest
from sqlalchemy.dialects import sqlite

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab.test_data import TestData

FORMATS = {"year": "%Y", "month": "%Y-%m", "week": "%Y-%W", "day": "%Y-%m-%d"}


def sample_times():
    rng = random.Random(3)
    out = [datetime(y, 12, d, 23, 59, 59) for y in range(1998, 2032) for d in (28, 29, 30, 31)]
    out += [datetime(y, 1, d) for y in range(1998, 2032) for d in range(1, 9)]
    out += [datetime(1000, 1, 1), datetime(9999, 12, 31, 23, 59, 59, 999999), datetime(2024, 2, 29, 14, 59, 59)]
    out += [datetime(1000, 1, 1) + timedelta(seconds=rng.randrange(9000 * 365 * 86400)) for _ in range(3000)]
    return out


@pytest.mark.parametrize("unit", list(FORMATS))
def test_labels_equal_strftime(unit):
    for t in sample_times():
        assert api._bucket_time_point(t, unit) == t.strftime(FORMATS[unit]), t
        assert api._bucket_hour(t) == t.strftime("%Y-%m-%d %H:00"), t


@pytest.mark.parametrize("t, unit, label", [
    (datetime(2024, 12, 30), "week", "2024-53"),
    (datetime(2025, 1, 1), "week", "2025-00"),
    (datetime(2023, 1, 1), "week", "2023-00"),
    (datetime(2023, 1, 2), "week", "2023-01"),
    (datetime(2024, 3, 5, 14, 37, 9), "year", "2024"),
    (datetime(2024, 3, 5, 14, 37, 9), "month", "2024-03"),
    (datetime(2024, 3, 5, 14, 37, 9), "week", "2024-10"),
])
def test_labels_of_the_examples(t, unit, label):
    assert api._bucket_time_point(t, unit) == label


@pytest.mark.parametrize("unit", ["day", "hour", "", "Year", "YEAR", "Week", "Month", None, 7, ["year"]])
def test_anything_but_the_three_exact_words_is_daily(unit):
    assert api._bucket_time_point(datetime(2024, 3, 5, 14), unit) == "2024-03-05"


@pytest.mark.parametrize("t", [datetime(999, 5, 6, 7), datetime(1, 1, 1), date(2024, 3, 5)])
def test_other_times_take_the_runtimes_own_text(t):
    for unit, fmt in FORMATS.items():
        assert api._bucket_time_point(t, unit) == t.strftime(fmt)
    assert api._bucket_hour(t) == t.strftime("%Y-%m-%d %H:00")


@pytest.mark.parametrize("empty", [None, "", 0])
def test_an_empty_time_has_no_label(empty):
    assert api._bucket_time_point(empty, "day") is None
    assert api._bucket_hour(empty) is None


def test_hour_labels_truncate():
    assert api._bucket_hour(datetime(2024, 3, 5, 14, 59, 59)) == "2024-03-05 14:00"
    assert api._bucket_hour(datetime(2024, 3, 5)) == "2024-03-05 00:00"


@pytest.mark.parametrize("unit, sql", [
    ("year", "date_format(test_data.created_at, '%Y')"),
    ("month", "date_format(test_data.created_at, '%Y-%m')"),
    ("week", "strftime('%Y-%W', test_data.created_at)"),
    ("day", "date(test_data.created_at)"),
    ("Year", "date(test_data.created_at)"),
])
def test_time_unit_filter_names_the_sql_function(unit, sql):
    expr = api._get_time_unit_filter(TestData.created_at, unit)
    text = str(expr.compile(dialect=sqlite.dialect(), compile_kwargs={"literal_binds": True}))
    assert text == sql
