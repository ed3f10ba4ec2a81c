"""PostgreSQL stopped and started under load: error envelopes while it is down, good answers
after, and the same gunicorn workers throughout."""
from __future__ import annotations

import os
import subprocess
import threading
import time

from .conftest import DEMO_END, DEMO_START, FIGURES, pg_sessions, without_time
from .load import mixed_requests

CLIENTS = 6
DOWN_SECONDS = 1.5


def _cluster(action: str, *extra: str) -> None:
    version = sorted(os.listdir("/etc/postgresql"))[0]
    subprocess.run(["pg_ctlcluster", "--skip-systemctl-redirect", version, "main", action, *extra],
                   check=True, timeout=60, capture_output=True)


def _up() -> bool:
    return subprocess.run(["pg_isready", "-q", "-h", "127.0.0.1", "-p", "5432"]).returncode == 0


def _ensure_up() -> None:
    if not _up():
        _cluster("start")
    deadline = time.monotonic() + 30
    while not _up() and time.monotonic() < deadline:
        time.sleep(0.2)


def test_restart_gives_error_envelopes_then_good_answers(server):
    requests = mixed_requests(DEMO_START, DEMO_END, 12, seed=3)
    alone = []
    for route, body in requests:
        status, env = server.post(route, body)
        assert status == 200 and env["status"] is True
        alone.append(without_time(env))
    workers = server.workers()

    stop = threading.Event()
    results = []  # (started, index, status, envelope or exception)
    lock = threading.Lock()

    def client(k):
        i = k
        while not stop.is_set():
            i = (i + 1) % len(requests)
            t = time.monotonic()
            try:
                status, env = server.post(*requests[i], timeout=20)
            except Exception as e:
                status, env = None, e
            with lock:
                results.append((t, i, status, env))

    threads = [threading.Thread(target=client, args=(k,), daemon=True) for k in range(CLIENTS)]
    try:
        for t in threads:
            t.start()
        time.sleep(1.0)
        down_at = time.monotonic()
        _cluster("stop", "-m", "fast")
        time.sleep(DOWN_SECONDS)
        _cluster("start")
        up_at = time.monotonic()
        time.sleep(3.0)
    finally:
        stop.set()
        for t in threads:
            t.join(30)
        _ensure_up()

    failures = [r for r in results if r[2] is None]
    assert not failures, failures[:3]
    bad = [r for r in results if not (
        (r[2] == 200 and without_time(r[3]) == alone[r[1]])
        or (r[2] == 500 and r[3].get("status") is False and "data" in r[3] and r[3]["data"] is None))]
    assert not bad, bad[:3]
    while_down = [r for r in results if down_at <= r[0] < up_at]
    assert any(r[2] == 500 for r in while_down), "no request saw the database down"
    after = [r for r in results if r[0] >= up_at + 1.0]
    assert after and all(r[2] == 200 for r in after), [r[2] for r in after]

    for i, (route, body) in enumerate(requests):
        status, env = server.post(route, body)
        assert status == 200 and without_time(env) == alone[i]
    assert server.workers() == workers
    states = dict(pg_sessions(server.database))
    assert "idle in transaction" not in states, states

    errors = sum(r[2] == 500 for r in results)
    FIGURES.append(f"restart: PostgreSQL down {DOWN_SECONDS} s (stop -m fast, start) under {CLIENTS} client "
                   f"threads: {len(results)} answers, {errors} error envelopes, 0 connection failures, "
                   f"{len(after)} good answers from 1 s after start, workers unchanged {sorted(workers)}")
