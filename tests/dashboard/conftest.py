"""The page in Debian's chromium, against the reference host on loopback ports.

Three hosts run for the session, each in a process of its own (the model has one database per
process): the tests' own line (line_data.py) with a gap day and records whose texts are markup, an empty
table, and a database that cannot be reached.
"""
from __future__ import annotations

import json
import shutil
import subprocess
import sys
import urllib.request
from dataclasses import dataclass, field
from datetime import date, datetime, timedelta
from pathlib import Path

import pytest
from sqlalchemy import func, insert

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs

from .line_data import line_rows

HERE = Path(__file__).resolve().parent
SCREENSHOTS = HERE / "screenshots"
MARKUP_STEP = "<img src=x onerror=alert(1)>"
MARKUP_MACHINE = "<img src=x onerror=alert(2)>"
MARKUP_SERNUM = "<script>alert(3)</script>"
# One unit whose texts are 4,000 characters without a break (no page may grow wider for them).
LONG = {k: k.upper() + "-" + "W" * 3990 for k in ("sernum", "area", "machine", "duttype", "step_name")}
DAYS = 14
GAP_DAY = date.today() - timedelta(days=4)  # no records at all: a gap in the trend
FIRST_VIEW = []  # (label, milliseconds) measured by the tests, printed at the end of the run


def markup_rows(day: date) -> list[dict]:
    """One unit whose texts are markup: it fails a step, then passes on retest; one without any names."""
    at = datetime.combine(day, datetime.min.time()) + timedelta(hours=10)
    base = dict(sernum=MARKUP_SERNUM, area="ICT", machine=MARKUP_MACHINE, duttype="NX-420")
    nameless = dict(sernum="NO-NAMES-1", area=None, machine=None, duttype=None, step_name="VCC_3V3")
    return [
        dict(nameless, result="FAIL", created_at=at),
        dict(base, step_name=MARKUP_STEP, result="FAIL", created_at=at),
        dict(base, step_name=MARKUP_STEP, result="FAIL", created_at=at + timedelta(minutes=5)),
        dict(base, step_name="ICT_SUMMARY", result="PASS", created_at=at + timedelta(minutes=30)),
    ]


def long_rows(day: date) -> list[dict]:
    at = datetime.combine(day, datetime.min.time()) + timedelta(hours=11)
    return [dict(LONG, result="FAIL", created_at=at), dict(LONG, result="PASS", created_at=at + timedelta(minutes=9))]


@dataclass
class Host:
    url: str
    process: subprocess.Popen = field(repr=False)

    def post(self, route: str, body: dict) -> tuple[int, dict]:
        req = urllib.request.Request(self.url + "/api/data_visual/" + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read())


def _start(database_url: str) -> Host:
    proc = subprocess.Popen([sys.executable, str(HERE / "page_host.py"), database_url],
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.strip().isdigit():
        proc.kill()
        raise RuntimeError(f"page host did not start: {line!r}")
    return Host(f"http://127.0.0.1:{int(line)}", proc)


def _stop(host: Host) -> None:
    host.process.terminate()
    try:
        host.process.wait(10)
    except subprocess.TimeoutExpired:
        host.process.kill()


@pytest.fixture(scope="session")
def demo_host():
    url = dbs.create_database("sqlite")
    dbs.create_schema(url)
    eng = test_data.engine(url)
    end = date.today()
    rows = line_rows(end - timedelta(days=DAYS - 1), end, 220, datetime.now(), skip=GAP_DAY)
    rows = [r for r in rows if r["created_at"].date() != GAP_DAY]
    with eng.begin() as conn:
        conn.execute(insert(TestData.__table__), rows)
        conn.execute(insert(TestData.__table__), markup_rows(end - timedelta(days=2)))
        conn.execute(insert(TestData.__table__), long_rows(end - timedelta(days=3)))
        assert conn.execute(func.count(TestData.id).select().where(
            func.date(TestData.created_at) == GAP_DAY.isoformat())).scalar() == 0
    host = _start(url)
    yield host
    _stop(host)
    test_data.dispose()
    dbs.drop_database(url)


@pytest.fixture(scope="session")
def empty_host():
    url = dbs.create_database("sqlite")
    dbs.create_schema(url)
    host = _start(url)
    yield host
    _stop(host)
    dbs.drop_database(url)


@pytest.fixture(scope="session")
def down_host():
    # Nothing listens on port 1 of the loopback: every query fails to connect.
    host = _start("postgresql+psycopg://postgres@127.0.0.1:1/orlith?connect_timeout=2")
    yield host
    _stop(host)


@pytest.fixture(scope="session")
def browser():
    from playwright.sync_api import sync_playwright

    exe = shutil.which("chromium")
    assert exe, "chromium is not on the PATH (./dev test installs Debian's package)"
    with sync_playwright() as p:
        b = p.chromium.launch(executable_path=exe, args=["--no-sandbox"])
        yield b
        b.close()


class Page:
    """A browser page that notes console errors, uncaught errors and dialogs (alert would be one)."""

    def __init__(self, browser, locale="en-US", context=None):
        self.own = context is None
        self.context = context or browser.new_context(viewport={"width": 1280, "height": 900}, locale=locale,
                                                      accept_downloads=True)
        self.page = self.context.new_page()
        self.errors: list[str] = []
        self.dialogs: list[str] = []
        self.page.on("console", lambda m: m.type == "error" and self.errors.append(m.text))
        self.page.on("pageerror", lambda e: self.errors.append(str(e)))

        def dialog(d):
            self.dialogs.append(d.message)
            d.dismiss()

        self.page.on("dialog", dialog)

    def open(self, host: Host, query: str = "", view: str = "trend"):
        self.page.goto(host.url + "/" + (("?" + query) if query else ""))
        return self.wait(view)

    def wait(self, view: str):
        sel = f"#view-{view}[data-status]:not([data-status=loading])"
        self.page.wait_for_selector(sel, timeout=20000)
        return self.page.get_attribute(f"#view-{view}", "data-status")

    def option(self, view: str) -> dict:
        return self.page.evaluate(
            "id => echarts.getInstanceByDom(document.getElementById(id)).getOption()", f"chart-{view}")

    def last_body(self, route: str):
        """Runs the action given to the returned context and gives the JSON body the page posted."""
        return self.page.expect_request(lambda r: r.method == "POST" and r.url.split("?")[0].endswith("/" + route))

    def last_answer(self, route: str):
        """Like last_body, for the answer the page got (windows that end at the host's now move)."""
        return self.page.expect_response(
            lambda r: r.request.method == "POST" and r.url.split("?")[0].endswith("/" + route))

    def shot(self, name: str) -> None:
        SCREENSHOTS.mkdir(exist_ok=True)
        self.page.screenshot(path=str(SCREENSHOTS / f"{name}.png"), full_page=True)

    def close(self):
        if self.own:
            self.context.close()
        else:
            self.page.close()


@pytest.fixture(scope="session")
def shared_context(browser):
    """One browser context for the tests that need nothing of their own: its cache keeps the page's files."""
    context = browser.new_context(viewport={"width": 1280, "height": 900}, locale="en-US", accept_downloads=True)
    yield context
    context.close()


@pytest.fixture
def page(browser, shared_context):
    p = Page(browser, context=shared_context)
    yield p
    p.close()


@pytest.fixture
def page_factory(browser):
    made = []

    def make(**kw):
        made.append(Page(browser, **kw))
        return made[-1]

    yield make
    for p in made:
        p.close()


def series(option: dict, sid: str) -> list:
    return next(s for s in option["series"] if s["id"] == sid)["data"]


def pytest_terminal_summary(terminalreporter):
    for label, ms in FIRST_VIEW:
        terminalreporter.write_line(f"dashboard first view drawn {ms:.0f} ms after navigation ({label}; goal 1500 ms)")
