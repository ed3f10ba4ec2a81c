"""Peak memory of one POST, above the process's own baseline: prints one JSON line.

    python bench/analytics/memory.py URL ROUTE BODY_JSON {module|plain}
"""
from __future__ import annotations

import json
import os
import sys
import threading
import time

import common  # noqa: F401  (paths)

from flask import Flask

from orlith.models.dutlab import test_data
from refhost.app import create_app

PAGE = os.sysconf("SC_PAGE_SIZE")


def rss() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


def main() -> None:
    url, route, body, which = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
    app = create_app(url)
    if which == "plain":
        import plain_endpoint
        app.register_blueprint(plain_endpoint.bp, url_prefix="/plain")
        path = "/plain" + route
    else:
        path = "/api/data_visual" + route
    client = app.test_client()
    # Warm up on an empty window: connections, imports and caches belong to the baseline.
    client.post(path, json={**body, "start_time": "1990-01-01", "end_time": "1990-01-01"})
    with test_data.engine().connect():
        pass
    base = rss()
    peak = [base]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss())
            time.sleep(0.001)

    t = threading.Thread(target=sample, daemon=True)
    t.start()
    started = time.perf_counter()
    r = client.post(path, json=body)
    elapsed = time.perf_counter() - started
    done.set()
    t.join()
    peak[0] = max(peak[0], rss())
    assert r.status_code == 200, r.data[:500]
    print(json.dumps({"which": which, "baseline_mb": base / 2**20, "peak_above_mb": (peak[0] - base) / 2**20,
                      "seconds": elapsed}))


if __name__ == "__main__":
    main()
