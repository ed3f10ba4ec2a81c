"""The question routes on a month of a busy line (about a million records), each beside /overall for the
same window and filters, measured interleaved in one run, alone and under concurrent requests.

    python bench/analytics/questions.py [--db sqlite|postgresql|mariadb] [--schema reference|host|fresh]
                                        [--repeat 3] [--threads 4]
                                        [--session "tmp_table_size=268435456, max_heap_table_size=268435456"]

--schema picks the table (bench/analytics/common.py): the model's indexes, only id, created_at and sernum
indexed, or that bulk-loaded and never analyzed. counted.py runs every route on all three side by side.

--session sets server variables on each connection of the benchmark (MariaDB: the in-memory size of the
temporary tables its GROUP BY uses; the server default of 16 MB sends a month's groups to disk).
"""
from __future__ import annotations

import argparse
import threading
import time

import common
from common import shape

from sqlalchemy import event

from orlith.models.dutlab import test_data
from refhost.app import create_app

PREFIX = "/api/data_visual"
WINDOW = {"start_time": "2026-11-01", "end_time": "2026-11-30"}
UNITS_LABEL = "2026-11-18"
ROUTES = [
    ("/pareto", {}),
    ("/stations", {}),
    ("/retest", {"time_unit": "day"}),
    ("/units", {"time_unit": "day", "label": UNITS_LABEL, "verdict": "fail"}),
    ("/units", {"time_unit": "day", "label": UNITS_LABEL, "verdict": "fpy_pass", "limit": 500}),
]


def window(kind: str, schema: str, days: int = 30, units: int = 125_000, seed: int = 7) -> str:
    """The seeded demo window on one of the schemas, made once and kept (shared with counted.py)."""
    return common.schema_window(kind, days, units, schema, seed)


def post(client, route: str, body: dict) -> float:
    t = time.perf_counter()
    r = client.post(PREFIX + route, json=body)
    elapsed = time.perf_counter() - t
    assert r.status_code == 200, (route, r.status_code, r.get_data()[:300])
    return elapsed


def concurrent(app, route: str, body: dict, threads: int) -> float:
    """Wall time of `threads` requests sent at once, each from its own thread."""
    clients = [app.test_client() for _ in range(threads)]
    gate = threading.Barrier(threads + 1)
    errors = []

    def run(c):
        gate.wait()
        try:
            post(c, route, body)
        except BaseException as e:  # reported below, not lost in the thread
            errors.append(e)

    workers = [threading.Thread(target=run, args=(c,)) for c in clients]
    for w in workers:
        w.start()
    gate.wait()
    t = time.perf_counter()
    for w in workers:
        w.join()
    if errors:
        raise errors[0]
    return time.perf_counter() - t


def set_session(url: str, settings: str) -> None:
    """Runs SET SESSION with `settings` on each new connection of the url's engine."""
    test_data.dispose(url)

    @event.listens_for(test_data.engine(url), "connect")
    def _set(dbapi_conn, _record):
        cur = dbapi_conn.cursor()
        cur.execute("SET SESSION " + settings)
        cur.close()


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="sqlite")
    ap.add_argument("--schema", default="host", choices=common.SCHEMAS)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--session", default="", help="SET SESSION text for each connection")
    args = ap.parse_args()

    url = window(args.db, args.schema)
    if args.session:
        set_session(url, args.session)
    print(f"database: {args.db}, schema: {args.schema}\ndata: {shape(url)}\nwindow: {WINDOW}\nsession: {args.session or 'server defaults'}")
    app = create_app(url)
    client = app.test_client()
    overall = {**WINDOW, "time_unit": "day"}
    post(client, "/overall", overall)  # warm caches
    units = client.post(PREFIX + "/units", json={**WINDOW, **ROUTES[3][1]}).get_json()["data"]["total"]
    print(f"/units bucket {UNITS_LABEL}, fail: {units} units")

    print(f"\none request at a time, best of {args.repeat}, interleaved with /overall:")
    print(f"  {'route':<34} {'route ms':>10} {'/overall ms':>12} {'ratio':>7}")
    for route, extra in ROUTES:
        body = {**WINDOW, **extra}
        post(client, route, body)
        t_route, t_overall = [], []
        for _ in range(args.repeat):
            t_overall.append(post(client, "/overall", overall))
            t_route.append(post(client, route, body))
        r, o = min(t_route), min(t_overall)
        name = route + (f" ({extra.get('verdict')})" if "verdict" in extra else "")
        print(f"  {name:<34} {r * 1e3:10.1f} {o * 1e3:12.1f} {r / o:7.2f}")

    print(f"\n{args.threads} requests at once (wall time), best of {args.repeat}, interleaved with /overall:")
    print(f"  {'route':<34} {'route ms':>10} {'/overall ms':>12} {'ratio':>7}")
    for route, extra in ROUTES:
        body = {**WINDOW, **extra}
        t_route, t_overall = [], []
        for _ in range(args.repeat):
            t_overall.append(concurrent(app, "/overall", overall, args.threads))
            t_route.append(concurrent(app, route, body, args.threads))
        r, o = min(t_route), min(t_overall)
        name = route + (f" ({extra.get('verdict')})" if "verdict" in extra else "")
        print(f"  {name:<34} {r * 1e3:10.1f} {o * 1e3:12.1f} {r / o:7.2f}")


if __name__ == "__main__":
    main()
