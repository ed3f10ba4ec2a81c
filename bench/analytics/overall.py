"""/overall on a month of a busy line, against the fetch it cannot beat and a plain Python endpoint.

    python bench/analytics/overall.py [--db sqlite|postgresql|mariadb] [--repeat 3]

Prints the data's shape, then each figure beside its baseline, measured in this one run.
"""
from __future__ import annotations

import argparse
import collections
import functools
import json
import time

import common
from common import best, peak_memory, shape, window

from sqlalchemy import and_

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app
from tests.analytics import reference

BODY = {"start_time": "2026-11-01", "end_time": "2026-11-30", "time_unit": "day"}


def four_columns(db):
    start = api._parse_datetime(BODY["start_time"])
    end = api._parse_datetime(BODY["end_time"], True)
    conds = api._build_filter_conditions(start, end, "", "", "")
    return (db.query(TestData)
            .with_entities(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
            .filter(and_(*conds)).order_by(TestData.created_at))


def fetch_only():
    gen = TestData().get_db()
    db = next(gen)
    collections.deque(four_columns(db).yield_per(2000), maxlen=0)
    next(gen, None)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="sqlite")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    url = window(args.db, days=30, units=125_000)
    print(f"database: {args.db}\ndata: {shape(url)}\nwindow: {BODY}")
    client = create_app(url).test_client()
    client.post("/api/data_visual/overall", json=BODY)  # warm caches

    gen = TestData().get_db()
    db = next(gen)
    rows = four_columns(db).all()
    next(gen, None)
    daily = functools.partial(api._bucket_time_point, time_unit="day")
    floor = common.floor_module()
    t_floor = best(lambda: floor.read_fields(rows), args.repeat)
    t_keyed = best(lambda: floor.read_fields_by_key(rows), args.repeat)
    t_native = best(lambda: api._compute_yield_by_sn_area(rows, daily), args.repeat)
    t_plain = best(lambda: reference.compute_yield_by_sn_area(rows, lambda t: t.strftime("%Y-%m-%d")), 1)
    got = api._compute_yield_by_sn_area(rows, daily)
    want = reference.compute_yield_by_sn_area(rows, lambda t: t.strftime("%Y-%m-%d"))
    assert dict(got[0]) == dict(want[0]) and dict(got[1]) == dict(want[1])
    print(f"\n_compute_yield_by_sn_area, daily, {len(rows):,} rows of the endpoint's query:")
    print(f"  floor (C++ loop reading the 4 attributes): {t_floor * 1e3:8.1f} ms")
    print(f"  the same values read by key, as the module reads ORM rows: {t_keyed * 1e3:8.1f} ms")
    print(f"  module:                                    {t_native * 1e3:8.1f} ms  = {t_native / t_floor:.2f} x floor, {t_native / t_keyed:.2f} x keyed read")
    print(f"  plain Python:                              {t_plain * 1e3:8.1f} ms  = {t_plain / t_native:.1f} x module")
    del rows

    t_fetch, t_post = [], []
    for _ in range(args.repeat):  # interleaved, so drift hits both alike
        t_fetch.append(best(fetch_only, 1))
        t = time.perf_counter()
        r = client.post("/api/data_visual/overall", json=BODY)
        t_post.append(time.perf_counter() - t)
        assert r.status_code == 200
    f, p = min(t_fetch), min(t_post)
    print(f"\nPOST /overall over the window (best of {args.repeat}):")
    print(f"  fetch of the 4 columns, same session:      {f * 1e3:8.1f} ms")
    print(f"  POST /overall:                             {p * 1e3:8.1f} ms  = {p / f:.2f} x fetch")

    mod = peak_memory("memory.py", url, "/overall", json.dumps(BODY), "module")
    plain = peak_memory("memory.py", url, "/overall", json.dumps(BODY), "plain")
    print("\npeak memory above the process baseline, one POST /overall:")
    print(f"  module:                                    {mod['peak_above_mb']:8.1f} MB  ({mod['seconds']:.2f} s)")
    print(f"  plain Python endpoint, whole records:      {plain['peak_above_mb']:8.1f} MB  ({plain['seconds']:.2f} s)"
          f"  module = {mod['peak_above_mb'] / plain['peak_above_mb']:.3f} x plain")


if __name__ == "__main__":
    main()
