"""A fixed mix of requests to the four routes, and a bounded load of them from client threads."""
from __future__ import annotations

import random
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from datetime import date, timedelta

AREAS = ("ICT", "FCT", "BURN-IN", "PACK")
MACHINES = ("ICT-01", "ICT-02", "FCT-01", "FCT-03", "BI-CHAMBER-1", "PACK-02")
DUTTYPES = ("NX-410", "NX-420", "QM-7", "VR-2000")


def mixed_requests(first: date, last: date, n: int, seed: int = 1) -> list[tuple[str, dict]]:
    """`n` distinct requests: windows of a day to a month inside [first, last], with and without filters."""
    rng = random.Random(seed)
    span = (last - first).days + 1
    out = []
    routes = ("/options", "/overall", "/hourly", "/defect")
    while len(out) < n:
        route = routes[len(out) % 4]
        days = rng.choice((1, 1, 2, 7, 14, span))
        start = first + timedelta(days=rng.randrange(span - days + 1))
        end = start + timedelta(days=days - 1)
        body = {"start_time": start.isoformat(), "end_time": end.isoformat()}
        if route == "/hourly":
            body = {"end_time": f"{end.isoformat()} {rng.randrange(24):02d}:{rng.randrange(60):02d}:00"}
        if route == "/overall":
            body["time_unit"] = rng.choice(("day", "week", "month", "year"))
        if route != "/options":
            pick = rng.random()
            if pick < 0.25:
                body["area"] = ",".join(rng.sample(AREAS, 2))
            elif pick < 0.45:
                body["area"] = rng.choice(("ICT", "CT", "BURN"))
            elif pick < 0.6:
                body["machine"] = ", ".join(rng.sample(MACHINES, 3))
            elif pick < 0.75:
                body["duttype"] = rng.choice(("NX", "QM-7,VR-2000"))
        if (route, body) not in out:
            out.append((route, body))
    return out


def run_load(post, requests: list[tuple[str, dict]], threads: int, stop: threading.Event = None):
    """Sends `requests` from `threads` client threads. Returns (results, seconds) where results
    are (index, status, envelope or exception, latency) in completion order."""
    results = []
    lock = threading.Lock()

    def one(i):
        if stop is not None and stop.is_set():
            return
        t = time.perf_counter()
        try:
            status, env = post(*requests[i])
        except Exception as e:  # a connection-level failure is a finding, not a crash of the test
            status, env = None, e
        with lock:
            results.append((i, status, env, time.perf_counter() - t))

    started = time.perf_counter()
    with ThreadPoolExecutor(threads) as pool:
        list(pool.map(one, range(len(requests))))
    return results, time.perf_counter() - started


def percentile(values, q: float) -> float:
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))]
