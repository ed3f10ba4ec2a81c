"""The page and the routes while the demo's live line writes beside them, against the same without it.

    ./dev bench host/live_line [--rounds 3] [--repeat 5] [--paces 1 10]

On a copy of the demo's kept history (as `./dev demo --end 2026-11-30 --no-live` loads it: 30 days,
40,000 units, every step), the reference host serves the analytics module under Flask's threaded
server, as `./dev demo` does. Rounds alternate: no writer, then the live line at each pace (1 is the
demo's own, about 95 units an hour entering at full shift; 10 is ten times that), written by a
process of its own through the host's model and session, as the demo's writer is. Each round
measures, in Debian's chromium, the first view of the week's trend and of the last 24 hours (the
view the live records land in), each route's time for the week (median of --repeat), and four
concurrent /overall requests. Printed: the median over the rounds of each figure, per writer.
"""
from __future__ import annotations

import argparse
import json
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime, timedelta
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from demo_data import END, ROOT, demo_window, working_copy  # noqa: E402

import serve  # noqa: E402
from sqlalchemy import func, select  # noqa: E402

from orlith.models.dutlab import test_data  # noqa: E402
from orlith.models.dutlab.test_data import TestData  # noqa: E402
from refhost import demo  # noqa: E402

START = END - timedelta(days=6)
WEEK = {"start_time": str(START), "end_time": str(END)}
REQUESTS = [
    ("options", WEEK),
    ("overall", {**WEEK, "time_unit": "day"}),
    ("hourly", {}),
    ("defect", WEEK),
    ("pareto", WEEK),
    ("stations", WEEK),
    ("retest", {**WEEK, "time_unit": "week"}),
    ("units", {**WEEK, "time_unit": "day", "label": str(END - timedelta(days=3)), "verdict": "fail"}),
]


def writer(url: str, pace: float) -> None:
    """The live line at `pace` times the demo's own, until terminated."""
    test_data.configure(url)
    start, _ = demo.days_window(None, END, serve.DEFAULT_DAYS)
    rate = pace * demo.units_per_hour(serve.DEFAULT_UNITS, start, serve.DEFAULT_DAYS)
    demo.write_live(demo.resumed(7, rate, every_step=True), report=lambda line: print(line, flush=True))


def _post(base: str, route: str, body: dict) -> float:
    req = urllib.request.Request(f"{base}/api/data_visual/{route}", data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    t = time.perf_counter()
    with urllib.request.urlopen(req, timeout=120) as r:
        assert json.loads(r.read())["status"] is True, route
    return (time.perf_counter() - t) * 1000


def _first_view(browser, url: str, section: str) -> float:
    ctx = browser.new_context(viewport={"width": 1280, "height": 900})  # a cold browser cache
    try:
        page = ctx.new_page()
        page.goto(url)
        page.wait_for_selector(f"#view-{section}[data-status=ready]", timeout=60000)
        return page.evaluate("window.__firstViewMs")
    finally:
        ctx.close()


def _newest(url: str) -> datetime:
    with test_data.engine(url).connect() as conn:
        return conn.execute(select(func.max(TestData.created_at))).scalar()


def _start_writer(url: str, pace: float) -> subprocess.Popen:
    """The writer in a process of its own, once it has caught up with the clock."""
    proc = subprocess.Popen([sys.executable, __file__, "--writer", url, str(pace)])
    deadline = time.monotonic() + 300
    while datetime.now() - _newest(url) > timedelta(seconds=10):
        assert time.monotonic() < deadline and proc.poll() is None, "the writer fell behind"
        time.sleep(0.5)
    return proc


def measure(browser, base: str, repeat: int) -> dict:
    got = {
        "first view, week's trend": _first_view(browser, f"{base}/?start={START}&end={END}&unit=day", "trend"),
        "first view, last 24 hours": _first_view(browser, f"{base}/?view=hourly", "hourly"),
    }
    for route, body in REQUESTS:
        got[f"/{route}"] = statistics.median(_post(base, route, body) for _ in range(repeat))
    with ThreadPoolExecutor(4) as pool:
        times = list(pool.map(lambda _: _post(base, "overall", {**WEEK, "time_unit": "day"}), range(4 * repeat)))
    got["/overall, 4 at once"] = statistics.median(times)
    return got


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--paces", type=float, nargs="+", default=[1.0, 10.0])
    p.add_argument("--writer", nargs=2, metavar=("URL", "PACE"), help=argparse.SUPPRESS)
    a = p.parse_args()
    if a.writer:
        writer(a.writer[0], float(a.writer[1]))
        return

    from playwright.sync_api import sync_playwright

    url, folder = working_copy(demo_window())
    print(f"# {demo.count(url):,} records of the demo's history up to {END}, a copy in {folder}", flush=True)
    host = subprocess.Popen([sys.executable, str(ROOT / "tests" / "dashboard" / "page_host.py"), url],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    modes = ["no writer"] + [f"live line x{pace:g}" for pace in a.paces]
    results: dict = {m: [] for m in modes}
    written: dict = {m: [] for m in modes}
    try:
        base = f"http://127.0.0.1:{int(host.stdout.readline())}"
        _post(base, "overall", {**WEEK, "time_unit": "day"})  # warm the file's pages
        # The line's last hours first (its warm-up), so that every round's last 24 hours hold records.
        w = _start_writer(url, 1.0)
        w.terminate()
        w.wait(10)
        with sync_playwright() as pw:
            browser = pw.chromium.launch(executable_path=shutil.which("chromium"), args=["--no-sandbox"])
            for _ in range(a.rounds):
                for mode, pace in zip(modes, [None, *a.paces]):
                    proc = None if pace is None else _start_writer(url, pace)
                    before, t = demo.count(url), time.perf_counter()
                    try:
                        results[mode].append(measure(browser, base, a.repeat))
                    finally:
                        if proc is not None:
                            proc.terminate()
                            proc.wait(10)
                    written[mode].append((demo.count(url) - before) / (time.perf_counter() - t))
            browser.close()
    finally:
        host.terminate()
        host.wait(10)
        shutil.rmtree(folder, ignore_errors=True)

    print(f"\n{'median of ' + str(a.rounds) + ' rounds, ms':34s}" + "".join(f"{m:>18s}" for m in modes))
    for figure in results[modes[0]][0]:
        print(f"{figure:34s}" + "".join(
            f"{statistics.median(r[figure] for r in results[m]):18.0f}" for m in modes))
    print(f"{'records written a second':34s}" + "".join(f"{statistics.median(written[m]):18.1f}" for m in modes))


if __name__ == "__main__":
    main()
