"""The overall benchmark on PostgreSQL and MariaDB, and /overall under gunicorn against the plain endpoint.

    python bench/analytics/servers.py [--repeat 3] [--requests 80] [--clients 4] [--skip-overall]

1. For each server, the figures of overall.py on the 1,000,000-record month (POST /overall against the
   fetch of the same four columns; peak memory against the plain Python endpoint), from one run each.
2. gunicorn (-w 2, gthread) on PostgreSQL, once serving the module's route group (refhost.wsgi) and once
   the plain endpoint (plain_wsgi): the same fixed set of one-day /overall requests from client threads;
   requests per second and latencies side by side.
"""
from __future__ import annotations

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from datetime import date, timedelta

import common
from common import ROOT, window

from orlith.models.dutlab import test_data

HERE = ROOT / "bench" / "analytics"
PATH = "/api/data_visual/overall"


def run_overall(kind: str, repeat: int) -> None:
    print(f"\n===== overall.py --db {kind}", flush=True)
    subprocess.run([sys.executable, str(HERE / "overall.py"), "--db", kind, "--repeat", str(repeat)],
                   check=True, env=_env())


def _env(url: str = "") -> dict:
    env = dict(os.environ)
    paths = [env.get("PYTHONPATH", ""), str(ROOT / "host"), str(ROOT), str(HERE)]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    if url:
        env[test_data.ENV_VAR] = url
    return env


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _post(port: int, body: dict) -> float:
    req = urllib.request.Request(f"http://127.0.0.1:{port}{PATH}", data=json.dumps(body).encode(),
                                 headers={"Content-Type": "application/json"}, method="POST")
    t = time.perf_counter()
    with urllib.request.urlopen(req, timeout=120) as r:
        env = json.loads(r.read())
    assert r.status == 200 and env["status"] is True and env["data"]["time_points"], env
    return time.perf_counter() - t


def served(app: str, chdir: str, url: str, bodies: list, clients: int, workers: int, threads: int):
    port = _free_port()
    gunicorn = os.path.join(os.path.dirname(sys.executable), "gunicorn")
    proc = subprocess.Popen([gunicorn, "-w", str(workers), "--threads", str(threads), "-k", "gthread",
                             "-b", f"127.0.0.1:{port}", "--timeout", "120", "--no-control-socket",
                             "--chdir", chdir, app],
                            env=_env(url), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                break
            except OSError:
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError(f"gunicorn {app} did not start")
                time.sleep(0.1)
        with ThreadPoolExecutor(clients) as pool:  # warm every worker's imports and pool
            list(pool.map(lambda b: _post(port, b), bodies[:clients * 2]))
        started = time.perf_counter()
        with ThreadPoolExecutor(clients) as pool:
            lat = sorted(pool.map(lambda b: _post(port, b), bodies))
        seconds = time.perf_counter() - started
        return len(bodies) / seconds, lat[len(lat) // 2], lat[min(len(lat) - 1, int(0.99 * len(lat)))]
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--requests", type=int, default=80)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--skip-overall", action="store_true")
    a = ap.parse_args()

    if not a.skip_overall:
        for kind in ("postgresql", "mariadb"):
            run_overall(kind, a.repeat)

    url = window("postgresql", days=30, units=125_000)
    days = [common.END - timedelta(days=d) for d in range(1, 29)]
    bodies = [{"start_time": d.isoformat(), "end_time": d.isoformat(), "time_unit": "day",
               **({"area": "ICT,FCT"} if i % 3 == 2 else {})}
              for i, d in enumerate(days[i % len(days)] for i in range(a.requests))]
    print(f"\n===== gunicorn -w {a.workers} --threads {a.threads} on PostgreSQL, {a.clients} client threads, "
          f"{a.requests} POST /overall over one day each (~33,000 records; every third with area ICT,FCT)",
          flush=True)
    mod = served("refhost.wsgi:app", str(ROOT / "host"), url, bodies, a.clients, a.workers, a.threads)
    plain = served("plain_wsgi:app", str(HERE), url, bodies, a.clients, a.workers, a.threads)
    print(f"  module /overall:         {mod[0]:7.1f} req/s   p50 {mod[1] * 1e3:7.1f} ms   p99 {mod[2] * 1e3:7.1f} ms")
    print(f"  plain Python endpoint:   {plain[0]:7.1f} req/s   p50 {plain[1] * 1e3:7.1f} ms   "
          f"p99 {plain[2] * 1e3:7.1f} ms")
    print(f"  module = {mod[0] / plain[0]:.1f} x the plain endpoint's requests per second")


if __name__ == "__main__":
    main()
