"""Controls that keep the view, the process order of areas, the hourly view's own end, a phone's width,
the dark theme, texts of 4,000 characters, hostile URL values, and the CSV rules."""
from __future__ import annotations

import re
from datetime import date, timedelta

import pytest

from .conftest import LONG, series
from .test_page import WINDOW
from .test_page_questions import process_order

TODAY = date.today()
VIEWS = ["trend", "hourly", "pareto", "stations", "retest", "compare"]


def natural(text):
    return [int(p) if p.isdigit() else p for p in re.split(r"(\d+)", text)]


def test_enter_in_the_target_box_keeps_the_view(page, demo_host):
    page.open(demo_host, WINDOW + "&view=pareto&unit=week&duttype=NX-420", view="pareto")
    page.page.evaluate("window.__kept = true")
    page.page.fill("#f-target", "99.5")
    page.page.press("#f-target", "Enter")
    page.page.wait_for_function("location.search.includes('target=99.5')")
    search = page.page.evaluate("location.search")
    assert all(p in search for p in ("view=pareto", "unit=week", "duttype=NX-420"))
    assert page.page.evaluate("window.__kept") is True  # no reload, no submit
    assert page.wait("pareto") == "ready"
    for field in ("#f-start", "#hourly-end"):
        if page.page.query_selector(field):
            page.page.press(field, "Enter")
    assert page.page.evaluate("window.__kept") is True and page.errors == []


def test_quick_ranges_set_from_and_to(page, demo_host):
    page.open(demo_host, WINDOW)
    for preset, days in [("today", (0, 0)), ("yesterday", (1, 1)), ("last7", (6, 0)), ("last30", (29, 0)),
                         ("this_week", (TODAY.weekday(), 0))]:
        with page.last_body("overall") as req:
            page.page.select_option("#f-preset", preset)
        start, end = (str(TODAY - timedelta(days=d)) for d in days)
        assert (req.value.post_data_json["start_time"], req.value.post_data_json["end_time"]) == (start, end), preset
        assert (page.page.input_value("#f-start"), page.page.input_value("#f-end")) == (start, end)
        assert page.page.input_value("#f-preset") == ""
        page.wait("trend")


def test_areas_follow_the_line_and_filter_lists_their_names(page, demo_host):
    page.open(demo_host, WINDOW)
    boxes = lambda: page.page.eval_on_selector_all("#f-area input", "xs => xs.map(x => x.value)")
    start, end = WINDOW[6:16], WINDOW[21:]
    listed = demo_host.post("options", {"start_time": start, "end_time": end})[1]["data"]
    order = process_order(demo_host, {"start_time": start, "end_time": end}, listed["areas"])
    line = ["ICT", "FCT", "BURN-IN", "PACK"]
    assert boxes() == order and [a for a in order if a in line] == line
    for field in ("f-machine", "f-duttype"):
        names = page.page.eval_on_selector_all(f"#{field} option", "xs => xs.slice(1).map(x => x.value)")
        assert names == sorted(names, key=natural) and set(names) == set(listed[field[2:] + "s"])
    # a shorter window keeps the order of the areas it still has
    with page.last_answer("options"):
        page.page.fill("#f-start", str(TODAY - timedelta(days=1)))
        page.page.dispatch_event("#f-start", "change")
    page.page.wait_for_timeout(300)
    assert [a for a in boxes() if a in line] == [a for a in line if a in boxes()]


def test_the_hourly_view_ends_at_a_picked_time(page, demo_host):
    page.open(demo_host, WINDOW + "&view=hourly", view="hourly")
    assert page.page.is_disabled("#f-start") and page.page.is_disabled("#f-end")
    assert page.page.is_visible("#dates-note")
    end = f"{TODAY - timedelta(days=2)}T08:30"
    with page.last_answer("hourly") as resp:
        page.page.fill("#hourly-end", end)
        page.page.dispatch_event("#hourly-end", "change")
    assert resp.value.request.post_data_json["end_time"] == f"{TODAY - timedelta(days=2)} 08:30:00"
    assert page.wait("hourly") == "ready"
    hours = resp.value.json()["data"]["hours"]
    assert hours[-1] == f"{TODAY - timedelta(days=2)} 08:00" and len(hours) == 25
    assert f"hend={end.replace(':', '%3A')}" in page.page.evaluate("location.search")
    assert page.page.is_disabled("#auto-refresh")  # a past window does not change
    with page.last_body("hourly") as req:
        page.page.click("#view-hourly [data-action=now]")
    assert req.value.post_data_json["end_time"] == ""
    page.page.click("#tabs [data-view=trend]")
    assert not page.page.is_disabled("#f-start")


def page_width(p):
    return p.evaluate("[document.documentElement.scrollWidth, window.innerWidth]")


@pytest.fixture
def phone(browser):
    from .conftest import Page
    p = Page(browser)
    p.context.close()
    p.context = browser.new_context(viewport={"width": 390, "height": 844}, device_scale_factor=2, is_mobile=True,
                                    has_touch=True)
    p.page = p.context.new_page()
    p.errors = []
    p.page.on("pageerror", lambda e: p.errors.append(str(e)))
    yield p
    p.close()


LEGEND_AND_GRID = """id => {
  const c = echarts.getInstanceByDom(document.getElementById(id));
  const legend = c.getModel().getComponent('legend');
  const grid = c.getModel().getComponent('grid').coordinateSystem.getRect();
  if (!legend || legend.get('show') === false) return null;
  const g = c.getViewOfComponentModel(legend).group;
  const r = g.getBoundingRect();
  return [g.y + r.y + r.height, grid.y];
}"""


def test_a_phone_shows_every_view_without_sideways_scrolling(phone, demo_host):
    for view in VIEWS:
        phone.open(demo_host, f"{WINDOW}&view={view}&table=1", view=view)
        width, inner = page_width(phone.page)
        assert width <= inner, (view, width)
        tabs = phone.page.eval_on_selector_all("#tabs button", "xs => xs.map(x => x.getBoundingClientRect().right)")
        assert len(tabs) == len(VIEWS) and max(tabs) <= inner  # the tabs wrap onto a second line
        placed = phone.page.evaluate(LEGEND_AND_GRID, "chart-" + view)
        if placed:
            legend_bottom, grid_top = placed
            assert legend_bottom <= grid_top - 20, view  # room for the axis names between legend and plot
        phone.shot(f"phone_{view}")
    assert phone.errors == []


def test_the_dark_theme_follows_the_browser(page_factory, demo_host):
    p = page_factory()
    p.page.emulate_media(color_scheme="dark")
    p.open(demo_host, WINDOW)
    luminance = p.page.evaluate("""() => {
      const [r, g, b] = getComputedStyle(document.body).backgroundColor.match(/\\d+/g).map(Number);
      return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    }""")
    assert luminance < 0.2
    ink = lambda: p.option("trend")["textStyle"]["color"]
    assert ink() == "#e5e9f0"
    p.shot("dark_trend")
    with p.last_body("overall"):
        p.page.emulate_media(color_scheme="light")
    p.wait("trend")
    p.page.wait_for_function("echarts.getInstanceByDom(document.getElementById('chart-trend'))"
                             ".getOption().textStyle.color === '#1f2933'")
    assert p.errors == []


@pytest.mark.parametrize("width", [1280, 390])
def test_texts_of_4000_characters_do_not_widen_the_page(page_factory, demo_host, width):
    p = page_factory()
    p.context.close()
    p.context = p.page.context.browser.new_context(viewport={"width": width, "height": 900})
    p.page = p.context.new_page()
    day = str(TODAY - timedelta(days=3))
    long_area = LONG["area"]
    q = (f"start={day}&end={day}&table=1&area={long_area}&drill=bucket&dunit=day&dlabel={day}&verdict=fpy_fail&rec={LONG['sernum']}")
    for view in ("trend", "pareto", "stations"):
        p.page.goto(f"{demo_host.url}/?view={view}&{q}")
        p.wait(view)
        p.page.wait_for_selector("#records[data-status=ready]")
        width_now, inner = page_width(p.page)
        assert width_now <= inner, (view, width_now)
        # the unit table keeps its width and scrolls inside; the whole text is there on hover
        box = p.page.eval_on_selector("#drill .table-wrap", "x => [x.clientWidth, x.getBoundingClientRect().right]")
        assert box[1] <= inner
        titles = p.page.eval_on_selector_all("#drill tbody [title]", "xs => xs.map(x => x.title)")
        assert LONG["sernum"] in titles and LONG["machine"] in titles
    p.shot(f"long_texts_{width}")


@pytest.mark.parametrize("query, fields", [
    ("target=1e308&start=2024-02-30&end=99999-01-01&unit=hour",
     {"#f-target": "100", "#f-start": str(TODAY - timedelta(days=6)), "#f-end": str(TODAY), "#f-unit": "day"}),
    ("target=-7&start=%3Cscript%3E&unit=%22%3E%3Cimg", {"#f-target": "0", "#f-start": str(TODAY - timedelta(days=6)),
                                                      "#f-unit": "day"}),
    ("target=NaN", {"#f-target": "95"}), ("target=Infinity", {"#f-target": "95"}),
])
def test_hostile_url_values_are_clamped(page, demo_host, query, fields):
    page.open(demo_host, query)
    for field, want in fields.items():
        assert page.page.input_value(field) == want, field
    option = page.option("trend")
    target = float(fields["#f-target"])
    assert {p[1] for p in series(option, "target")} == {target}
    assert option["yAxis"][1]["max"] >= target >= option["yAxis"][1]["min"]  # the target line stays on the chart
    assert page.errors == [] and page.dialogs == []


@pytest.mark.parametrize("query, view, absent", [
    ("view=..%2F..%2Fetc&offset=1e30&drill=bucket&dlabel=2024-01-01&dunit=day&rec=&roffset=-5", "trend", ["1e30", "rec="]),
    ("drill=bucket&dlabel=%3Cimg%3E&hend=2024-13-01T00%3A00&view=hourly", "hourly", ["<img", "hend", "drill"]),
    ("drill=station&cmpv=&cmp=nothing&view=compare", "compare", ["drill", "cmp=nothing"]),
    ("dsort=area&drill=retest&dretest=recovered&parea=%00&view=pareto", "pareto", ["dsort"]),
])
def test_hostile_drill_values_fall_back(page, demo_host, query, view, absent):
    page.open(demo_host, query, view=view)
    search = page.page.evaluate("decodeURIComponent(location.search)")
    assert not [a for a in absent if a in search], search
    if "offset=1e30" in query:
        assert "offset=10000000" in search and "roffset" not in search
    assert page.errors == [] and page.dialogs == []


CSV_CASES = [
    ("=1+2", "'=1+2"), ("+41 44", "'+41 44"), ("-3", "'-3"), ("@SUM(A1)", "'@SUM(A1)"),
    ("＝1+2", "'＝1+2"), ("＋1", "'＋1"), ("－1", "'－1"), ("＠A1", "'＠A1"),
    (" =1", "' =1"), ("\u3000＝1", "'\u3000＝1"), ("\t=1", "'\t=1"), ("\r=1", "\"'\r=1\""),
    ("a=1", "a=1"), ("ICT-01", "ICT-01"), ("say \"hi\", ok", "\"say \"\"hi\"\", ok\""), ("two\nlines", "\"two\nlines\""),
    ("", ""), (None, ""), ("电源短路检测", "电源短路检测"),
]


def test_csv_cells_follow_the_rules(page, demo_host):
    page.open(demo_host, WINDOW)
    got = page.page.evaluate("""async cases => {
      const url = document.querySelector('link[rel=modulepreload][href*="/csv.js"]').href;
      const { csvCell } = await import(url);
      return cases.map(c => csvCell(c));
    }""", [c for c, _ in CSV_CASES])
    assert got == [w for _, w in CSV_CASES]


def test_csv_file_names_carry_the_filters(page, demo_host):
    page.open(demo_host, WINDOW + "&duttype=NX-420&machine=FCT-03&area=FCT&area=ICT")
    with page.page.expect_download() as dl:
        page.page.click("#view-trend [data-action=csv]")
    assert dl.value.suggested_filename == f"yield_trend_{WINDOW[6:16]}_{WINDOW[21:]}_duttype-NX-420_machine-FCT-03_area-FCT+ICT.csv"
