"""The dashboard's first view on the demo's own data, beside the API request it waits for.

    python bench/dashboard/first_view.py [--days 30] [--units 40000] [--repeat 5]

Serves the reference host on a loopback port over a kept SQLite file of the demo's history (30 days,
40,000 units, every step, as `./dev demo --end 2026-11-30 --no-live` loads it), opens the page's default
view (the trend of the last seven days) in Debian's chromium, and reports the time from navigation to
the first chart drawn. The baselines are the /overall request of the same view alone, and the three
requests the page sends at once (/options and /area_order for the filter lists, /overall for the chart)
together, over the same loopback. bench/host/live_line.py measures the same with the live line writing
beside it.
"""
from __future__ import annotations

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from datetime import timedelta

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "analytics"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "host"))
from common import shape  # noqa: E402
from demo_data import END, ROOT, demo_window  # noqa: E402

from playwright.sync_api import sync_playwright  # noqa: E402


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("--days", type=int, default=30)
    p.add_argument("--units", type=int, default=40_000)
    p.add_argument("--repeat", type=int, default=5)
    a = p.parse_args()
    url = demo_window(a.days, a.units)
    print("#", shape(url))
    start, end = END - timedelta(days=6), END
    host = subprocess.Popen([sys.executable, str(ROOT / "tests" / "dashboard" / "page_host.py"), url],
                            stdout=subprocess.PIPE, text=True)
    try:
        base = f"http://127.0.0.1:{int(host.stdout.readline())}"
        body = json.dumps({"start_time": str(start), "end_time": str(end), "time_unit": "day",
                           "duttype": "", "machine": "", "area": ""}).encode()

        lists = json.dumps({"start_time": str(start), "end_time": str(end)}).encode()

        def ask(route: str, data: bytes) -> None:
            req = urllib.request.Request(base + "/api/data_visual/" + route, data=data, method="POST",
                                         headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(req) as r:
                r.read()

        def overall() -> float:
            t = time.perf_counter()
            ask("overall", body)
            return (time.perf_counter() - t) * 1000

        pool = ThreadPoolExecutor(3)

        def first_requests() -> float:
            t = time.perf_counter()
            list(pool.map(lambda rb: ask(*rb), [("options", lists), ("area_order", lists), ("overall", body)]))
            return (time.perf_counter() - t) * 1000

        overall()  # warm the database file's pages as the page's runs will find them
        with sync_playwright() as pw:
            browser = pw.chromium.launch(executable_path=shutil.which("chromium"), args=["--no-sandbox"])
            page_ms, api_ms, all_ms = [], [], []
            for _ in range(a.repeat):
                api_ms.append(overall())
                all_ms.append(first_requests())
                ctx = browser.new_context(viewport={"width": 1280, "height": 900})  # a cold browser cache
                page = ctx.new_page()
                page.goto(f"{base}/?start={start}&end={end}&unit=day")
                page.wait_for_selector("#view-trend[data-status=ready]", timeout=60000)
                page_ms.append(page.evaluate("window.__firstViewMs"))
                ctx.close()
            browser.close()
    finally:
        host.terminate()
        host.wait(10)
    print(f"first view drawn after navigation   median {statistics.median(page_ms):7.0f} ms   "
          f"min {min(page_ms):7.0f} ms   (goal 1500 ms)")
    print(f"baseline: its /overall request alone median {statistics.median(api_ms):7.0f} ms   "
          f"min {min(api_ms):7.0f} ms")
    print(f"baseline: /options, /area_order, /overall at once  median {statistics.median(all_ms):7.0f} ms   "
          f"min {min(all_ms):7.0f} ms")


if __name__ == "__main__":
    main()
