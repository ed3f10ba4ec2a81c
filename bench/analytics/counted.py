"""The trend routes counted in the database against streaming the window, alone and under concurrency.

    python bench/analytics/counted.py [--db sqlite postgresql mariadb] [--repeat 3] [--rounds 2]
                                      [--skip-alone] [--skip-concurrency] [--servers flask gunicorn]
                                      [--paths stream database]

Per database, in one run:
1. Alone, in process, interleaved (best of --repeat): the bare fetch of the 4 columns the streaming path
   reads, POST /overall streamed, POST /overall counted in the database, and /hourly both ways; on a
   month of 1,008,099 records, and on one month (~507,000 records) of a table of twelve (6,146,195).
2. Concurrent: 1, 4 and 8 identical requests sent at once to a server (Flask's threaded server, and
   gunicorn -w 1 --threads 8, so every request shares one interpreter), each path forced with
   FLASK_DATA_VISUAL_TREND_COUNTING; the mean time of one request against one alone. /overall on the
   1M-record month (counted), on one week of it (both paths), and /hourly on 24 hours (both paths).
The data are loaded once into databases of their own (bench/data/ for SQLite) and kept.
"""
from __future__ import annotations

import argparse
import collections
import json
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.request

import common
from common import ROOT, best, shape, window

from sqlalchemy import and_

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app

HERE = ROOT / "bench" / "analytics"
PREFIX = "/api/data_visual"
MONTH = {"start_time": "2026-11-01", "end_time": "2026-11-30", "time_unit": "day"}
WEEK = {"start_time": "2026-11-09", "end_time": "2026-11-15", "time_unit": "day"}
HOURLY = {"end_time": "2026-11-18 14:30:00"}
YEAR_MONTH = {"start_time": "2026-06-01", "end_time": "2026-06-30", "time_unit": "day"}
YEAR_HOURLY = {"end_time": "2026-06-18 14:30:00"}


def tables(kind):
    return [("1M-record month", window(kind, days=30, units=125_000, tag="counted"), MONTH, HOURLY),
            ("one month of a twelve-month table", window(kind, days=365, units=760_000, tag="counted"),
             YEAR_MONTH, YEAR_HOURLY)]


def bare_fetch(body):
    start = api._parse_datetime(body["start_time"])
    end = api._parse_datetime(body["end_time"], True)
    conds = api._build_filter_conditions(start, end, "", "", "")
    gen = TestData().get_db()
    db = next(gen)
    q = (db.query(TestData).with_entities(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
         .filter(and_(*conds)).order_by(TestData.created_at))
    collections.deque(q.yield_per(2000), maxlen=0)
    next(gen, None)


def alone(kind, repeat):
    for name, url, body, hourly in tables(kind):
        print(f"\n--- {kind}, {name}: {shape(url)}\n    /overall {body}, /hourly {hourly}", flush=True)
        app = create_app(url)
        client = app.test_client()

        def post(route, b, path):
            app.config["DATA_VISUAL_TREND_COUNTING"] = path
            t = time.perf_counter()
            r = client.post(PREFIX + route, json=b)
            assert r.status_code == 200, r.get_json()
            return time.perf_counter() - t, r.get_json()["data"]

        _, want = post("/overall", body, "stream")  # warm caches
        _, got = post("/overall", body, "database")
        assert got == want
        _, want_h = post("/hourly", hourly, "stream")
        _, got_h = post("/hourly", hourly, "database")
        assert got_h == want_h
        times = collections.defaultdict(list)
        for _ in range(repeat):  # interleaved, so drift hits every figure alike
            times["fetch"].append(best(lambda: bare_fetch(body), 1))
            times["stream"].append(post("/overall", body, "stream")[0])
            times["database"].append(post("/overall", body, "database")[0])
            times["hourly stream"].append(post("/hourly", hourly, "stream")[0])
            times["hourly database"].append(post("/hourly", hourly, "database")[0])
        t = {k: min(v) for k, v in times.items()}
        f = t["fetch"]
        print(f"  bare fetch of the 4 columns:      {f * 1e3:8.0f} ms")
        print(f"  /overall streamed (before):       {t['stream'] * 1e3:8.0f} ms  = {t['stream'] / f:.2f} x fetch")
        print(f"  /overall counted in the database: {t['database'] * 1e3:8.0f} ms  = {t['database'] / f:.2f} x fetch"
              f" = {t['database'] / t['stream']:.2f} x streamed")
        print(f"  /hourly streamed (before):        {t['hourly stream'] * 1e3:8.0f} ms")
        print(f"  /hourly counted in the database:  {t['hourly database'] * 1e3:8.0f} ms"
              f"  = {t['hourly database'] / t['hourly stream']:.2f} x streamed", flush=True)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _env(url, path):
    env = dict(os.environ)
    paths = [env.get("PYTHONPATH", ""), str(ROOT / "host"), str(ROOT), str(HERE)]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    env[test_data.ENV_VAR] = url
    env["FLASK_DATA_VISUAL_TREND_COUNTING"] = path
    return env


class Server:
    def __init__(self, kind, url, path):
        self.port = _free_port()
        if kind == "flask":
            cmd = [sys.executable, str(HERE / "threaded_server.py"), str(self.port)]
        else:
            cmd = [os.path.join(os.path.dirname(sys.executable), "gunicorn"), "-w", "1", "--threads", "8",
                   "-k", "gthread", "-b", f"127.0.0.1:{self.port}", "--timeout", "600", "--no-control-socket",
                   "--chdir", str(ROOT / "host"), "refhost.wsgi:app"]
        self.proc = subprocess.Popen(cmd, env=_env(url, path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"{kind} server did not start")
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


def concurrent(kind, servers, rounds, paths):
    url = window(kind, days=30, units=125_000, tag="counted")
    cases = [("/overall, 1M-record month", "/overall", MONTH, ("database",)),
             ("/overall, one week (~235,000 records)", "/overall", WEEK, ("stream", "database")),
             ("/hourly, 24 hours (~34,000 records)", "/hourly", HOURLY, ("stream", "database"))]
    for server in servers:
        label = "Flask threaded server" if server == "flask" else "gunicorn -w 1 --threads 8"
        print(f"\n--- {kind}, {label}: mean time of each of n requests sent at once (mean of {rounds} rounds)",
              flush=True)
        for path in paths:
            srv = Server(server, url, path)
            try:
                srv.post("/overall", WEEK)
                srv.post("/hourly", HOURLY)
                for name, route, body, paths in cases:
                    if path not in paths:
                        continue
                    means = {}
                    for n in (1, 4, 8):
                        means[n] = sum(srv.at_once(route, body, n) for _ in range(rounds)) / rounds
                    print(f"  {name:40s} {'streamed' if path == 'stream' else 'counted':9s}"
                          f"  1: {means[1] * 1e3:7.0f} ms   4: {means[4] * 1e3:7.0f} ms = {means[4] / means[1]:5.2f} x"
                          f"   8: {means[8] * 1e3:7.0f} ms = {means[8] / means[1]:5.2f} x", flush=True)
            finally:
                srv.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", nargs="*", default=["sqlite", "postgresql", "mariadb"])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--servers", nargs="*", default=["flask", "gunicorn"])
    ap.add_argument("--paths", nargs="*", default=["stream", "database"])
    ap.add_argument("--skip-alone", action="store_true")
    ap.add_argument("--skip-concurrency", action="store_true")
    a = ap.parse_args()
    for kind in a.db:
        print(f"\n===== {kind}", flush=True)
        if not a.skip_alone:
            alone(kind, a.repeat)
        if not a.skip_concurrency:
            concurrent(kind, a.servers, a.rounds, a.paths)


if __name__ == "__main__":
    main()
