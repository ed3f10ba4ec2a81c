"""Redraws the screenshots of docs/ (docs/dashboard*.png) from the benchmarks' kept demo window:

    python tests/dashboard/docs_shots.py

Serves the reference host on a loopback port over that window and photographs the views in Debian's
chromium, as a new user would see them.
"""
from __future__ import annotations

import pathlib
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "bench" / "analytics"))
from common import window  # noqa: E402

from playwright.sync_api import sync_playwright  # noqa: E402

DOCS = ROOT / "docs"
WINDOW = "start=2026-11-17&end=2026-11-30"
SHOTS = [
    # name, query, view, viewport, colour scheme, what to wait for besides the view
    ("dashboard", f"{WINDOW}&unit=day&drill=bucket&dunit=day&dlabel=2026-11-24&verdict=fpy_fail", "trend",
     (1280, 1100), "light", "#drill[data-status=ready]"),
    ("dashboard-pareto", WINDOW, "pareto", (1280, 760), "light", None),
    ("dashboard-stations", f"{WINDOW}&metric=fpy", "stations", (1280, 1000), "light", None),
    ("dashboard-hourly", "hend=2026-11-30T14:00&limits=yield", "hourly", (1280, 720), "light", None),
    ("dashboard-phone-dark", f"{WINDOW}&unit=week", "trend", (390, 844), "dark", None),
]


def main() -> None:
    url = window("sqlite", 30, 40_000)
    host = subprocess.Popen([sys.executable, str(ROOT / "tests" / "dashboard" / "page_host.py"), url],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        base = f"http://127.0.0.1:{int(host.stdout.readline())}"
        with sync_playwright() as pw:
            browser = pw.chromium.launch(executable_path=shutil.which("chromium"), args=["--no-sandbox"])
            for name, query, view, (w, h), scheme, extra in SHOTS:
                ctx = browser.new_context(viewport={"width": w, "height": h}, color_scheme=scheme,
                                          device_scale_factor=1)
                page = ctx.new_page()
                page.goto(f"{base}/?view={view}&{query}")
                page.wait_for_selector(f"#view-{view}[data-status=ready]", timeout=60000)
                if extra:
                    page.wait_for_selector(extra, timeout=60000)
                page.wait_for_timeout(300)
                page.screenshot(path=str(DOCS / f"{name}.png"))
                ctx.close()
                print("wrote", DOCS / f"{name}.png")
            browser.close()
    finally:
        host.terminate()
        host.wait(10)


if __name__ == "__main__":
    main()
