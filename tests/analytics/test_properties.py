"""Properties of labels, classification and rates against the plain rules, on generated inputs."""
from __future__ import annotations

import functools
from datetime import datetime, timedelta
from types import SimpleNamespace

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from orlith.httpd.dutlab import passrate_api as api

from . import reference
from .conftest import record

FORMATS = {"year": "%Y", "month": "%Y-%m", "week": "%Y-%W"}
UNITS = st.one_of(st.sampled_from(["year", "month", "week", "day", "Year", "hour", ""]),
                  st.text(max_size=6), st.none(), st.integers())

# Around New Year and month ends, where labels change, with microseconds.
NEAR = st.datetimes(min_value=datetime(2022, 12, 24), max_value=datetime(2025, 1, 8))
ANY_YEAR = st.datetimes(min_value=datetime(1, 1, 1), max_value=datetime(9999, 12, 31))

quick = settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])


@quick
@given(t=st.one_of(NEAR, ANY_YEAR), unit=UNITS)
def test_labels_are_strftime_of_the_selected_format(t, unit):
    fmt = FORMATS.get(unit, "%Y-%m-%d") if isinstance(unit, str) else "%Y-%m-%d"
    assert api._bucket_time_point(t, unit) == t.strftime(fmt)
    assert api._bucket_hour(t) == t.strftime("%Y-%m-%d %H:00")


@quick
@given(ts=st.lists(NEAR, min_size=2, max_size=20), unit=st.sampled_from(["year", "month", "week", "day"]))
def test_labels_sort_chronologically(ts, unit):
    ts.sort()
    labels = [api._bucket_time_point(t, unit) for t in ts]
    assert labels == sorted(labels)
    hours = [api._bucket_hour(t) for t in ts]
    assert hours == sorted(hours)


def _odd_labels(t):
    # A caller's labelling: absent for some times, labels that do not follow time order.
    if t.second % 5 == 0:
        return None
    return f"{(t.minute * 7) % 13:02d}"


LABELLERS = {
    **{f"unit {u}": functools.partial(api._bucket_time_point, time_unit=u) for u in ("year", "month", "week", "day")},
    "partial by position": functools.partial(api._bucket_time_point),  # completed below
    "hour": api._bucket_hour,
    "caller's lambda": lambda t: t.strftime("%d/%H"),
    "caller's labels with gaps": _odd_labels,
}
LABELLERS["partial by position"] = functools.partial(lambda unit, t: api._bucket_time_point(t, unit), "week")

SERIALS = st.one_of(st.sampled_from(["SN1", "SN2", "SN3", "SN4", ""]), st.none())
AREAS = st.one_of(st.sampled_from(["ICT", "FCT", "", "ict"]), st.none())
RESULTS = st.one_of(st.sampled_from(["PASS", "PASS", "FAIL", "pass", ""]), st.none())
# Few distinct instants so that groups hold equal times; some absent.
INSTANTS = st.one_of(
    st.builds(lambda m, us: datetime(2024, 12, 30, 23, 0) + timedelta(minutes=m, microseconds=us),
              st.integers(0, 60 * 30), st.sampled_from([0, 0, 500_000])),
    st.none())
RECORDS = st.lists(st.builds(SimpleNamespace, sernum=SERIALS, area=AREAS, result=RESULTS, created_at=INSTANTS),
                   max_size=40)


def plain(pair):
    return tuple({k: dict(v) for k, v in d.items()} for d in pair)


@pytest.mark.parametrize("name", list(LABELLERS))
@settings(max_examples=120, deadline=None)
@given(records=RECORDS, ordered=st.booleans())
def test_classification_matches_the_plain_rules(name, records, ordered):
    fn = LABELLERS[name]
    if ordered:
        records.sort(key=lambda r: r.created_at or datetime.min)
    got = api._compute_yield_by_sn_area(records, fn)
    assert plain(got) == plain(reference.compute_yield_by_sn_area(records, fn))
    # An absent label reads as zero counts in both maps.
    assert dict(got[0]["no such label"]) == {"pass": 0, "fail": 0}
    assert dict(got[1]["no such label"]) == {"pass": 0, "fail": 0}


ROWS = st.lists(
    st.tuples(st.sampled_from(["SN1", "SN2", "SN3", "SN4", "SN5", "SN6"]), st.sampled_from(["ICT", "FCT", ""]),
              st.sampled_from(["PASS", "PASS", "FAIL", "pass"]),
              st.integers(0, 14 * 24 * 60), st.sampled_from([0, 250_000])),
    max_size=30, unique_by=lambda r: r[3:])  # the order of equal times is the database's own


@pytest.mark.parametrize("unit", ["day", "week", "month", "year"])
@settings(max_examples=25, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(rows=ROWS)
def test_overall_series_match_the_plain_rules(sqlite_client, sqlite_db, unit, rows):
    t0 = datetime(2024, 12, 24)
    sqlite_db.clear()
    records = [record(sernum=sn, area=area, result=res, created_at=t0 + timedelta(minutes=m, microseconds=us))
               for sn, area, res, m, us in rows]
    if records:
        sqlite_db.add(*records)
    status, body = sqlite_client.post("/overall", {"start_time": "2024-12-24", "end_time": "2025-01-07",
                                                   "time_unit": unit})
    assert status == 200, body
    fn = functools.partial(api._bucket_time_point, time_unit=unit)
    ns = sorted((SimpleNamespace(**r) for r in records), key=lambda r: r.created_at)
    overall, fpy = reference.compute_yield_by_sn_area(ns, fn)
    labels = sorted(set(overall) | set(fpy))
    want = reference.series(labels, overall, fpy, "time_points")
    assert body["data"] == want
    # Rates keep their kind: the integer 0 for an empty bucket, a float otherwise.
    for key, total in (("yield_rate", "total_count"), ("fpy_rate", "fpy_total_count")):
        for r, t in zip(body["data"][key], body["data"][total]):
            assert type(r) is (float if t else int)


@settings(max_examples=20, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(counts=st.lists(st.tuples(st.integers(0, 120), st.integers(0, 120)), min_size=1, max_size=3))
def test_rates_and_cumulative_rates_on_wide_counts(sqlite_client, sqlite_db, counts):
    """Buckets of p passing and f failing one-record units: every rate is round(p / t * 100, 2)."""
    sqlite_db.clear()
    rows, day = [], datetime(2024, 3, 1)
    for i, (p, f) in enumerate(counts):
        at = day + timedelta(days=i, hours=8)
        rows += [record(sernum=f"P{i}-{k}", result="PASS", created_at=at) for k in range(p)]
        rows += [record(sernum=f"F{i}-{k}", result="FAIL", created_at=at) for k in range(f)]
    if rows:
        sqlite_db.add(*rows)
    status, body = sqlite_client.post("/overall", {"start_time": "2024-03-01", "end_time": "2024-03-10"})
    assert status == 200
    kept = [(i, p, f) for i, (p, f) in enumerate(counts) if p + f]
    data = body["data"]
    assert data["time_points"] == [f"2024-03-{i + 1:02d}" for i, _, _ in kept]
    cp = ct = 0
    for j, (_, p, f) in enumerate(kept):
        cp, ct = cp + p, ct + p + f
        assert data["yield_rate"][j] == data["fpy_rate"][j] == round(p / (p + f) * 100, 2)
        assert data["cumulative_yield"][j] == data["fpy_cumulative_yield"][j] == round(cp / ct * 100, 2)
