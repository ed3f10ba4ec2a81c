"""/hourly over a busy day and /defect over a busy month, each beside the query it cannot beat.

    python bench/analytics/hourly_defect.py [--db sqlite|postgresql|mariadb] [--repeat 3]
"""
from __future__ import annotations

import argparse
import collections
import time

from common import best, shape, window

from sqlalchemy import and_, func

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app

HOURLY = {"end_time": "2026-12-01 00:00:00"}
DEFECT = {"start_time": "2026-11-01", "end_time": "2026-11-30"}


def session():
    gen = TestData().get_db()
    return gen, next(gen)


def fetch_hourly():
    gen, db = session()
    end = api._parse_datetime(HOURLY["end_time"])
    start = end.replace(day=30, month=11)
    conds = api._build_filter_conditions(start, end, "", "", "")
    q = (db.query(TestData).with_entities(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
         .filter(and_(*conds)).order_by(TestData.created_at))
    collections.deque(q.yield_per(2000), maxlen=0)
    next(gen, None)


def grouped_defects():
    gen, db = session()
    conds = api._build_filter_conditions(api._parse_datetime(DEFECT["start_time"]),
                                         api._parse_datetime(DEFECT["end_time"], True), "", "", "")
    count = func.count(TestData.id)
    rows = (db.query(TestData).with_entities(TestData.area, TestData.step_name, count.label("count"))
            .filter(and_(*conds, TestData.result == "FAIL", TestData.step_name.isnot(None)))
            .group_by(TestData.area, TestData.step_name).order_by(TestData.area, count.desc()).all())
    next(gen, None)
    return rows


def interleaved(baseline, post, repeat):
    a, b = [], []
    for _ in range(repeat):
        a.append(best(baseline, 1))
        t = time.perf_counter()
        r = post()
        b.append(time.perf_counter() - t)
        assert r.status_code == 200, r.data[:300]
    return min(a), min(b)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="sqlite")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    day = window(args.db, days=1, units=70_000)
    print(f"database: {args.db}\nhourly data: {shape(day)}")
    client = create_app(day).test_client()
    post = lambda: client.post("/api/data_visual/hourly", json=HOURLY)  # noqa: E731
    post()
    f, p = interleaved(fetch_hourly, post, args.repeat)
    print(f"POST /hourly {HOURLY} (best of {args.repeat}):")
    print(f"  fetch of the 4 columns, same session:  {f * 1e3:8.1f} ms")
    print(f"  POST /hourly:                          {p * 1e3:8.1f} ms  = {p / f:.2f} x fetch")

    month = window(args.db, days=30, units=125_000)
    test_data.configure(month)
    print(f"\ndefect data: {shape(month)}")
    post = lambda: client.post("/api/data_visual/defect", json=DEFECT)  # noqa: E731
    post()
    rows = grouped_defects()
    q, p = interleaved(grouped_defects, post, args.repeat)
    print(f"POST /defect {DEFECT} ({len(rows)} grouped rows; best of {args.repeat}):")
    print(f"  grouped query alone, same session:     {q * 1e3:8.1f} ms")
    print(f"  POST /defect:                          {p * 1e3:8.1f} ms  = {p / q:.2f} x query")


if __name__ == "__main__":
    main()
