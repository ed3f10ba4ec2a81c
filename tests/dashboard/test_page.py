"""The page in a real browser on the trend routes: numbers, filters, languages, CSV, states, safety."""
from __future__ import annotations

import csv
import io
import re
import statistics
from datetime import date, timedelta

import pytest

from .conftest import FIRST_VIEW, GAP_DAY, MARKUP_MACHINE, series

TODAY = date.today()
WINDOW = f"start={TODAY - timedelta(days=13)}&end={TODAY}"
CJK = re.compile(r"[\u4e00-\u9fff]")


def by_label(data):
    """Chart points [time, value, label] as {label: value}."""
    return {p[2]: p[1] for p in data}


def assert_trend_matches(option, d, labels_key="time_points"):
    labels = d[labels_key]
    assert option["xAxis"][0]["type"] == "time"
    assert by_label(series(option, "pass")) == dict(zip(labels, d["pass_count"]))
    assert by_label(series(option, "fail")) == dict(zip(labels, d["fail_count"]))
    running = {k: [sum(d[k][:i + 1]) for i in range(len(labels))] for k in ("total_count", "fpy_total_count")}
    for sid, key, totals in [("yield", "yield_rate", d["total_count"]), ("fpy", "fpy_rate", d["fpy_total_count"]),
                             ("cumulative_yield", "cumulative_yield", running["total_count"]),
                             ("fpy_cumulative_yield", "fpy_cumulative_yield", running["fpy_total_count"])]:
        drawn = by_label(series(option, sid))
        for i, label in enumerate(labels):
            # no units (yet): a gap, not a 0 % point
            assert drawn[label] == (d[key][i] if totals[i] else None), (sid, label)
        assert set(drawn) >= set(labels)


def test_page_loads_without_console_error(page, demo_host):
    assert page.open(demo_host, WINDOW) == "ready"
    assert page.page.title() == "Yield dashboard"
    assert page.errors == [] and page.dialogs == []
    page.shot("trend")


def test_first_view_time(page_factory, demo_host):
    times = []
    for _ in range(5):
        p = page_factory()
        assert p.open(demo_host, WINDOW) == "ready"
        times.append(p.page.evaluate("window.__firstViewMs"))
        assert p.errors == []
        p.close()
    FIRST_VIEW.append(("trend, fresh browser context, first run", times[0]))
    FIRST_VIEW.append(("trend, fresh browser context, median of 5", statistics.median(times)))
    assert all(0 < t < 15000 for t in times)  # a sanity bound, not the goal


@pytest.mark.parametrize("query, unit, sent", [
    ("unit=day", "day", {"duttype": "", "machine": "", "area": ""}),
    ("unit=week&area=ICT&area=FCT", "week", {"area": "ICT,FCT"}),
    # one picked value is matched exactly: sent twice, the routes take it as a membership list
    ("unit=month&area=ICT&machine=ICT-01", "month", {"area": "ICT,ICT", "machine": "ICT-01,ICT-01"}),
    ("unit=year&duttype=NX-420", "year", {"duttype": "NX-420,NX-420"}),
])
def test_trend_chart_holds_the_endpoint_numbers(page, demo_host, query, unit, sent):
    with page.last_body("overall") as req:
        page.page.goto(f"{demo_host.url}/?{WINDOW}&{query}")
    body = req.value.post_data_json
    assert body["time_unit"] == unit and {k: body[k] for k in sent} == sent
    assert body["start_time"] == str(TODAY - timedelta(days=13)) and body["end_time"] == str(TODAY)
    assert page.wait("trend") == "ready"
    status, answer = demo_host.post("overall", body)
    assert status == 200 and answer["data"]["time_points"]
    option = page.option("trend")
    assert_trend_matches(option, answer["data"])
    assert {p[1] for p in series(option, "target")} == {95}
    assert page.errors == []


def test_an_empty_day_is_a_gap_on_a_time_axis(page, demo_host):
    page.open(demo_host, WINDOW + "&unit=day")
    option = page.option("trend")
    gap = GAP_DAY.isoformat()
    assert gap not in by_label(series(option, "pass"))  # no bar
    for sid in ("yield", "fpy"):
        drawn = by_label(series(option, sid))
        assert gap in drawn and drawn[gap] is None
    points = [p[0] for p in series(option, "yield")]
    assert points == sorted(points) and all(isinstance(p, (int, float)) for p in points)
    assert round((points[1] - points[0]) / 864e5) == 1  # one point per day, the gap included
    # every day has its label on the axis, the empty one too
    assert option["xAxis"][0]["axisLabel"]["customValues"] == points


def test_hourly_chart_holds_the_endpoint_numbers(page, demo_host):
    # The window ends at the host's now, so the page's own answer is the one to compare with.
    with page.last_answer("hourly") as resp:
        page.page.goto(f"{demo_host.url}/?view=hourly&{WINDOW}")
    assert page.wait("hourly") == "ready"
    assert resp.value.status == 200 and resp.value.request.post_data_json["end_time"] == ""
    d = resp.value.json()["data"]
    assert len(d["hours"]) == 25
    option = page.option("hourly")
    assert_trend_matches(option, d, "hours")
    assert [p[0] for p in series(option, "yield")] == sorted(p[0] for p in series(option, "yield"))
    page.shot("hourly")
    assert page.errors == []


def test_target_and_state_come_from_the_url(page, demo_host):
    page.open(demo_host, WINDOW + "&unit=week&area=PACK&area=ICT&target=97.5&table=1")
    p = page.page
    assert p.input_value("#f-unit") == "week" and p.input_value("#f-target") == "97.5"
    assert p.input_value("#f-start") == str(TODAY - timedelta(days=13))
    checked = p.eval_on_selector_all("#f-area input:checked", "xs => xs.map(x => x.value)")
    assert sorted(checked) == ["ICT", "PACK"]
    option = page.option("trend")
    assert {p[1] for p in series(option, "target")} == {97.5}
    assert p.is_visible("#view-trend table")


@pytest.mark.parametrize("act, check", [
    (lambda p: p.select_option("#f-machine", "ICT-02"), lambda b: b["machine"] == "ICT-02,ICT-02"),
    (lambda p: p.select_option("#f-unit", "week"), lambda b: b["time_unit"] == "week"),
    (lambda p: p.check("#f-area input[value=FCT]"), lambda b: b["area"] == "FCT,FCT"),
    (lambda p: p.fill("#f-start", str(TODAY - timedelta(days=3))) or p.dispatch_event("#f-start", "change"),
     lambda b: b["start_time"] == str(TODAY - timedelta(days=3))),
])
def test_a_filter_change_redraws(page, demo_host, act, check):
    page.open(demo_host, WINDOW)
    before = page.option("trend")
    page.page.wait_for_selector("#f-machine option[value='ICT-02']", state="attached")
    with page.last_body("overall") as req:
        act(page.page)
    body = req.value.post_data_json
    assert check(body)
    page.page.wait_for_function(
        "before => { const c = echarts.getInstanceByDom(document.getElementById('chart-trend'));"
        " return c && JSON.stringify(c.getOption().series[0].data) !== before; }",
        arg=__import__("json").dumps(before["series"][0]["data"]))
    assert page.wait("trend") == "ready"
    status, answer = demo_host.post("overall", body)
    assert_trend_matches(page.option("trend"), answer["data"])
    state = page.page.evaluate("location.search")
    assert "view=trend" in state
    assert page.errors == []


TEXTS = """() => Array.from(document.querySelectorAll(
  '[data-i18n], .toolbar h2, .toolbar button, .toolbar .hint, .toolbar label span, #view-trend th,'
  + ' #f-duttype option[value=""], #f-machine option[value=""]'))
  .filter(e => !e.closest('[hidden]') || e.matches('option, th, title'))
  .map(e => e.textContent.trim())"""


def texts_of(page):
    option = page.option("trend")
    legend = [s["name"] for s in option["series"]] + [option["yAxis"][0]["name"]]
    first_period = page.page.text_content("#view-trend tbody tr td")
    return page.page.evaluate(TEXTS) + legend, first_period


@pytest.mark.parametrize("how", ["switch", "url", "host language"])
def test_the_language_changes_every_text(page_factory, demo_host, how):
    en = page_factory()
    en.open(demo_host, WINDOW + "&table=1")
    english, en_period = texts_of(en)
    assert all(not CJK.search(t) for t in english)
    if how == "switch":
        zh = en
        with zh.last_body("overall"):
            zh.page.select_option("#lang", "zh")
        zh.wait("trend")
        zh.page.wait_for_function("document.documentElement.lang === 'zh-CN'")
        assert "lang=zh" in zh.page.evaluate("location.search")
    elif how == "url":
        zh = page_factory()
        zh.open(demo_host, WINDOW + "&table=1&lang=zh")
    else:
        zh = page_factory(locale="zh-CN")  # Accept-Language: zh-CN, the host's language setting
        zh.open(demo_host, WINDOW + "&table=1")
    chinese, zh_period = texts_of(zh)
    assert len(chinese) == len(english) > 40
    same = [(e, c) for e, c in zip(english, chinese) if e == c]
    assert same == []
    assert all(CJK.search(t) or t in ("%",) for t in chinese), [t for t in chinese if not CJK.search(t)]
    assert en_period != zh_period and zh_period.startswith(str((TODAY - timedelta(days=13)).year))  # dates in the language's form
    assert zh.page.title() == "良率看板"
    assert zh.errors == [] and en.errors == []


def read_csv(download):
    text = open(download.path(), encoding="utf-8").read()  # path() waits for the whole file
    assert text.startswith("\ufeff")
    return list(csv.reader(io.StringIO(text[1:])))


@pytest.mark.parametrize("view, route, labels_key", [("trend", "overall", "time_points"),
                                                     ("hourly", "hourly", "hours")])
def test_the_csv_download_holds_the_table(page, demo_host, view, route, labels_key):
    with page.last_answer(route) as resp:
        page.page.goto(f"{demo_host.url}/?view={view}&{WINDOW}&table=1")
    page.wait(view)
    with page.page.expect_download() as dl:
        page.page.click(f"#view-{view} [data-action=csv]")
    header, *rows = read_csv(dl.value)
    shown = page.page.eval_on_selector_all(f"#view-{view} thead th", "xs => xs.map(x => x.textContent)")
    assert header == shown
    assert len(rows) == page.page.eval_on_selector_all(f"#view-{view} tbody tr", "xs => xs.length")
    d = resp.value.json()["data"]
    keys = [labels_key, "pass_count", "fail_count", "total_count", "yield_rate", "cumulative_yield",
            "fpy_pass_count", "fpy_fail_count", "fpy_total_count", "fpy_rate", "fpy_cumulative_yield"]
    columns = list(zip(*rows))
    assert list(columns[0]) == d[labels_key]
    for k in (1, 2, 3, 6, 7, 8):
        assert [int(v) for v in columns[k]] == d[keys[k]]
    for k, total in ((4, "total_count"), (9, "fpy_total_count")):
        # a rate without units is left empty, not written as 0
        assert [None if v == "" else float(v) for v in columns[k]] == \
            [r if t else None for r, t in zip(d[keys[k]], d[total])]


def test_database_texts_show_as_text(page, demo_host):
    page.open(demo_host, WINDOW)
    p = page.page
    p.wait_for_selector("#f-machine option:nth-child(3)", state="attached")
    texts = p.eval_on_selector_all("#f-machine option", "xs => xs.map(x => x.textContent)")
    assert MARKUP_MACHINE in texts
    assert p.evaluate("document.querySelectorAll('img, #f-machine *:not(option)').length") == 0
    p.hover("#chart-trend", position={"x": 600, "y": 250})  # a tooltip is drawn from the data
    assert page.dialogs == [] and page.errors == []


@pytest.mark.parametrize("which, query, view, status, words", [
    ("empty", "", "trend", "empty", "No data in this window."),
    ("empty", "view=hourly", "hourly", "empty", "No data in this window."),
    ("down", "", "trend", "error", "The database cannot be reached or its query failed (HTTP 500)."),
    ("down", "view=hourly", "hourly", "error", "The database cannot be reached or its query failed (HTTP 500)."),
    ("demo", "refuse", "trend", "refused", "The server refused this request (HTTP 400)"),
    ("demo", f"start={TODAY}&end={TODAY - timedelta(days=1)}", "trend", "invalid", "The end date lies before the start date"),
    ("down", "lang=zh", "trend", "error", "无法连接数据库"),
])
def test_states_are_said_in_words(page, request, which, query, view, status, words):
    host = request.getfixturevalue(which + "_host")
    if query == "refuse":
        page.page.route("**/api/data_visual/overall*", lambda route: route.fulfill(
            status=400, content_type="application/json",
            body='{"status": false, "message": "Invalid parameters or the data query failed", "time": "", "data": null}'))
        query = ""
    asked = []
    page.page.on("request", lambda r: r.url.split("?")[0].endswith("/overall") and asked.append(r))
    assert page.open(host, query, view=view) == status
    line = page.page.text_content(f"#view-{view} .state")
    assert words in line
    # the server's own generic message is not repeated after the page's words
    assert "Invalid parameters" not in line and "参数错误" not in line
    assert page.page.is_hidden(f"#chart-{view}")
    retry = page.page.query_selector(f"#view-{view} .state [data-action=retry]")
    assert (retry is not None) == (status in ("error", "refused"))
    if status == "invalid":
        assert asked == []  # nothing asked for a window that cannot hold data
    if retry is not None:
        with page.last_body("hourly" if view == "hourly" else "overall"):
            retry.click()
        assert page.wait(view) == status
    page.shot(f"state_{which}_{view}_{status}" + ("_zh" if "lang=zh" in query else ""))
    unexpected = [e for e in page.errors if "Failed to load resource" not in e]
    assert unexpected == []


def test_the_library_loads_once(page, demo_host):
    page.open(demo_host, WINDOW)
    page.page.goto(demo_host.url + "/?" + WINDOW + "&unit=week")
    page.wait("trend")
    entries = page.page.evaluate(
        "performance.getEntriesByType('resource').filter(e => e.name.includes('/dashboard-static/'))"
        ".map(e => [e.name, e.transferSize, e.decodedBodySize])")
    files = page.page.evaluate("document.querySelectorAll('link[rel=modulepreload], script[src], link[rel=stylesheet]').length")
    assert len({name for name, _, _ in entries}) == files - 1 > 10  # main.js is preloaded and loaded: one file
    assert all(transfer == 0 and size > 0 for _, transfer, size in entries), entries  # from the cache


def test_hourly_refreshes_itself_when_asked(page, demo_host):
    page.page.clock.install()
    page.open(demo_host, WINDOW + "&view=hourly", view="hourly")
    asked = []
    page.page.on("request", lambda r: r.url.split("?")[0].endswith("/hourly") and asked.append(r))
    page.page.clock.run_for(61_000)
    page.page.wait_for_timeout(300)
    assert asked == []  # off unless switched on
    page.page.check("#auto-refresh")
    assert "refresh=1" in page.page.evaluate("location.search")
    with page.last_answer("hourly"):
        page.page.clock.run_for(61_000)
    assert page.wait("hourly") == "ready" and len(asked) == 1
    page.page.click("#tabs [data-view=trend]")
    page.wait("trend")
    page.page.clock.run_for(121_000)
    page.page.wait_for_timeout(300)
    assert len(asked) == 1  # only while the hourly view is shown
    assert page.errors == []


SLOW_SECOND_OVERALL = """(() => {
  const plain = window.fetch;
  let n = 0;
  window.fetch = (url, options) => {
    const answer = plain(url, options);
    if (!String(url).includes('/overall') || n++ !== 1) return answer;
    return answer.then(r => new Promise(done => setTimeout(() => done(r), 1500)));
  };
})();"""


def test_a_late_answer_does_not_overwrite_a_newer_one(page, demo_host):
    page.page.add_init_script(SLOW_SECOND_OVERALL)
    page.open(demo_host, WINDOW)
    page.page.select_option("#f-unit", "week")  # its answer comes late
    with page.last_body("overall") as req:
        page.page.select_option("#f-unit", "month")
    body = req.value.post_data_json
    assert body["time_unit"] == "month"
    page.page.wait_for_timeout(2000)
    assert page.wait("trend") == "ready"
    month = demo_host.post("overall", body)[1]["data"]
    week = demo_host.post("overall", dict(body, time_unit="week"))[1]["data"]
    assert week["time_points"] != month["time_points"]
    assert_trend_matches(page.option("trend"), month)
    assert page.errors == []
