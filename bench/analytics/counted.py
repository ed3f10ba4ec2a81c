"""The trend and question routes counted in the database, beside streaming the window and the bare fetch of
its rows, on the reference schema and on the tables hosts have, alone and under concurrency, with a column
engine's time on the same rows as the floor.

    python bench/analytics/counted.py [--db sqlite postgresql mariadb] [--tables month year]
                                      [--schemas reference host fresh] [--repeat 3] [--rounds 1]
                                      [--skip-alone] [--skip-concurrency] [--skip-floor]

Tables: a month of 1,008,099 records ("month"), and one month (~507,000 records) of a table of twelve
(6,146,195; "year"). Schemas (bench/analytics/common.py): "reference" (the model's indexes, analyzed), "host"
(only id, created_at and sernum indexed, analyzed), "fresh" (the host schema bulk-loaded into a table made
with those indexes and never analyzed).

Per database, in one run:
1. Alone, in process, interleaved across schemas and routes (best of --repeat): the bare fetch of the 4
   columns the streaming path reads, /overall streamed and counted, /hourly both ways, and each question
   route; each figure beside its baseline. The floor: DuckDB (the `duckdb` package of
   requirements-bench.txt) running the same daily count on the same window's rows, on 1 thread and on all.
2. Concurrent, on the host schema's month: 1, 4 and 8 identical requests sent at once to gunicorn -w 1
   --threads 8 (every request shares one interpreter); the mean time of one request against one alone.
The data are loaded once into databases of their own (bench/data/ for SQLite) and kept.
"""
from __future__ import annotations

import argparse
import collections
import csv
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import common
from common import ROOT, schema_window, shape

from sqlalchemy import and_, select

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app

HERE = ROOT / "bench" / "analytics"
PREFIX = "/api/data_visual"
TABLES = {
    "month": ("1M-record month", 30, 125_000, {"start_time": "2026-11-01", "end_time": "2026-11-30"},
              "2026-11-18"),
    "year": ("one month of a twelve-month table", 365, 760_000,
             {"start_time": "2026-06-01", "end_time": "2026-06-30"}, "2026-06-18"),
}


def routes(window, day):
    """(name, route, body, path): path forces the trend routes' way of counting."""
    hourly = {"end_time": f"{day} 14:30:00"}
    return [
        ("/overall streamed", "/overall", {**window, "time_unit": "day"}, "stream"),
        ("/overall counted", "/overall", {**window, "time_unit": "day"}, "database"),
        ("/hourly streamed", "/hourly", hourly, "stream"),
        ("/hourly counted", "/hourly", hourly, "database"),
        ("/pareto", "/pareto", window, "auto"),
        ("/stations", "/stations", window, "auto"),
        ("/retest", "/retest", {**window, "time_unit": "day"}, "auto"),
        ("/units fail", "/units", {**window, "time_unit": "day", "label": day, "verdict": "fail"}, "auto"),
        ("/units fpy_pass", "/units",
         {**window, "time_unit": "day", "label": day, "verdict": "fpy_pass", "limit": 500}, "auto"),
    ]


def window_conditions(window):
    start = api._parse_datetime(window["start_time"])
    end = api._parse_datetime(window["end_time"], True)
    return api._build_filter_conditions(start, end, "", "", "")


def bare_fetch(window):
    gen = TestData().get_db()
    db = next(gen)
    q = (db.query(TestData).with_entities(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
         .filter(and_(*window_conditions(window))).order_by(TestData.created_at))
    collections.deque(q.yield_per(2000), maxlen=0)
    next(gen, None)


DUCKDB_COUNT = """
WITH g AS (
  SELECT sernum, coalesce(area, '') AS area, min(created_at) AS lo, max(created_at) AS hi,
         arg_min(result IS NOT DISTINCT FROM 'PASS', (created_at, id)) AS first_ok,
         arg_max(result IS NOT DISTINCT FROM 'PASS', (created_at, id)) AS last_ok
  FROM t WHERE sernum IS NOT NULL AND created_at IS NOT NULL GROUP BY ALL),
u AS (SELECT sernum, strftime(min(lo), '%Y-%m-%d') AS lo, bool_and(first_ok) AS fpy, strftime(max(hi), '%Y-%m-%d') AS hi,
             bool_and(last_ok) AS ok FROM g GROUP BY sernum)
SELECT lo, fpy, hi, ok, count(*) FROM u GROUP BY ALL
"""


def duckdb_floor(url, window, repeat):
    """DuckDB's best time for the daily count on the window's rows, on 1 thread and on all."""
    import duckdb

    columns = (TestData.id, TestData.sernum, TestData.area, TestData.result, TestData.created_at)
    with tempfile.NamedTemporaryFile("w", suffix=".csv", newline="", delete=False) as f:
        out = csv.writer(f)
        with test_data.engine(url).connect() as c:
            for row in c.execute(select(*columns).where(and_(*window_conditions(window)))).yield_per(20_000):
                out.writerow(["\\N" if v is None else v for v in row])
        path = f.name
    try:
        con = duckdb.connect()
        con.execute(f"CREATE TABLE t AS SELECT * FROM read_csv('{path}', header=false, nullstr='\\N', "
                    "columns={'id': 'BIGINT', 'sernum': 'VARCHAR', 'area': 'VARCHAR', 'result': 'VARCHAR', "
                    "'created_at': 'TIMESTAMP'})")
        out = {}
        for threads in (1, os.cpu_count() or 1):
            con.execute(f"SET threads = {threads}")
            out[threads] = common.best(lambda: con.execute(DUCKDB_COUNT).fetchall(), repeat)
        return out
    finally:
        os.unlink(path)


def alone(kind, tables, schemas, repeat, floor):
    for table in tables:
        name, days, units, window, day = TABLES[table]
        cases = routes(window, day)
        urls = {s: schema_window(kind, days, units, s) for s in schemas}
        print(f"\n--- {kind}, {name}: {shape(urls[schemas[0]])}\n    window {window}", flush=True)
        apps = {s: create_app(u) for s, u in urls.items()}
        clients = {s: a.test_client() for s, a in apps.items()}

        def post(schema, route, body, path):
            apps[schema].config["DATA_VISUAL_TREND_COUNTING"] = path
            test_data.configure(urls[schema])
            t = time.perf_counter()
            r = clients[schema].post(PREFIX + route, json=body)
            assert r.status_code == 200, (schema, route, r.get_json())
            return time.perf_counter() - t, r.get_json()["data"]

        for s in schemas:  # warm caches, and the same answers on every schema and either way
            answers = [post(s, route, body, path)[1] for _, route, body, path in cases]
            assert answers[0] == answers[1] and answers[2] == answers[3], s
            if s == schemas[0]:
                want = answers
            assert answers == want, s
        times = collections.defaultdict(list)
        for _ in range(repeat):  # interleaved, so drift hits every figure alike
            for s in schemas:
                test_data.configure(urls[s])
                times[(s, "fetch")].append(common.best(lambda: bare_fetch(window), 1))
                for label, route, body, path in cases:
                    times[(s, label)].append(post(s, route, body, path)[0])
        t = {k: min(v) for k, v in times.items()}
        head = "".join(f"{s:>22s}" for s in schemas)
        print(f"  {'ms (ratio)':24s}{head}")

        def line(label, base=None, why=""):
            cells = []
            for s in schemas:
                v = t[(s, label)]
                cell = f"{v * 1e3:8.0f}"
                if base:
                    cell += f" ({v / t[(s, base)]:5.2f}x)"
                cells.append(f"{cell:>22s}")
            print(f"  {label:24s}{''.join(cells)}{why}")

        line("fetch")
        line("/overall streamed", "fetch", "  x fetch")
        line("/overall counted", "fetch", "  x fetch")
        line("/hourly streamed")
        line("/hourly counted", "/hourly streamed", "  x streamed")
        for label, *_ in cases[4:]:
            line(label, "/overall counted", "  x /overall counted")
        if "fresh" in schemas and "host" in schemas:
            ratios = "  ".join(f"{label} {t[('fresh', label)] / t[('host', label)]:.2f}x"
                               for label, *_ in cases if label != "/overall streamed" and "streamed" not in label)
            print(f"  fresh / host (analyzed): {ratios}")
        if floor:
            f = duckdb_floor(urls[schemas[0]], window, repeat)
            for threads, v in f.items():
                print(f"  floor: DuckDB, same rows, {threads:2d} thread{'s' if threads > 1 else ' '}: {v * 1e3:6.0f} ms"
                      f"  (/overall counted on {schemas[0]}: {t[(schemas[0], '/overall counted')] / v:5.1f}x it)")
        sys.stdout.flush()
    test_data.configure(None)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """gunicorn -w 1 --threads 8 on the host's app: concurrent requests share one interpreter."""

    def __init__(self, url, path):
        self.port = _free_port()
        env = dict(os.environ)
        paths = [env.get("PYTHONPATH", ""), str(ROOT / "host"), str(ROOT), str(HERE)]
        env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
        env[test_data.ENV_VAR] = url
        env["FLASK_DATA_VISUAL_TREND_COUNTING"] = path
        cmd = [os.path.join(os.path.dirname(sys.executable), "gunicorn"), "-w", "1", "--threads", "8",
               "-k", "gthread", "-b", f"127.0.0.1:{self.port}", "--timeout", "600", "--no-control-socket",
               "--chdir", str(ROOT / "host"), "refhost.wsgi:app"]
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("server did not start")
                time.sleep(0.1)

    def post(self, route, body):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{PREFIX}{route}", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        t = time.perf_counter()
        with urllib.request.urlopen(req, timeout=600) as r:
            env = json.loads(r.read())
        assert r.status == 200 and env["status"] is True, env
        return time.perf_counter() - t

    def at_once(self, route, body, n):
        """Mean time of n requests sent together."""
        gate = threading.Barrier(n)
        times = [0.0] * n

        def one(i):
            gate.wait()
            times[i] = self.post(route, body)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return sum(times) / n

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(30)


def concurrent(kind, rounds):
    name, days, units, window, day = TABLES["month"]
    url = schema_window(kind, days, units, "host")
    print(f"\n--- {kind}, host schema, {name}, gunicorn -w 1 --threads 8: mean time of each of n requests sent "
          f"at once (mean of {rounds} rounds)", flush=True)
    for path in ("database", "stream"):
        srv = Server(url, path)
        try:
            for label, route, body, forced in routes(window, day):
                if forced not in (path, "auto") or (forced == "auto" and path == "stream"):
                    continue
                srv.post(route, body)
                means = {n: sum(srv.at_once(route, body, n) for _ in range(rounds)) / rounds for n in (1, 4, 8)}
                print(f"  {label:22s}  1: {means[1] * 1e3:7.0f} ms   4: {means[4] * 1e3:7.0f} ms = "
                      f"{means[4] / means[1]:5.2f} x   8: {means[8] * 1e3:7.0f} ms = {means[8] / means[1]:5.2f} x",
                      flush=True)
        finally:
            srv.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", nargs="*", default=["sqlite", "postgresql", "mariadb"])
    ap.add_argument("--tables", nargs="*", default=list(TABLES))
    ap.add_argument("--schemas", nargs="*", default=list(common.SCHEMAS))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--skip-alone", action="store_true")
    ap.add_argument("--skip-concurrency", action="store_true")
    ap.add_argument("--skip-floor", action="store_true")
    a = ap.parse_args()
    for kind in a.db:
        print(f"\n===== {kind}", flush=True)
        if not a.skip_alone:
            alone(kind, a.tables, a.schemas, a.repeat, not a.skip_floor)
        if not a.skip_concurrency:
            concurrent(kind, a.rounds)


if __name__ == "__main__":
    main()
