"""The page on the question routes: Pareto, stations, retests and the drill-down to units."""
from __future__ import annotations

from datetime import date, timedelta

import pytest

from .conftest import MARKUP_MACHINE, MARKUP_SERNUM, MARKUP_STEP, series
from .test_page import WINDOW, read_csv

TODAY = date.today()
MARKUP_DAY = str(TODAY - timedelta(days=2))


def open_view(page, host, view, query=""):
    route = {"pareto": "pareto", "stations": "stations", "retest": "retest"}[view]
    with page.last_answer(route) as resp:
        page.page.goto(f"{host.url}/?view={view}&{WINDOW}{('&' + query) if query else ''}")
    assert page.wait(view) == "ready"
    assert resp.value.status == 200
    return resp.value.request.post_data_json, resp.value.json()["data"]


def process_order(host, body, areas=None):
    """The areas in the order the page puts them: as /area_order learns it from the window's last three days,
    then the areas it does not know, by name."""
    end = date.fromisoformat(body["end_time"][:10])
    start = max(body["start_time"][:10], str(end - timedelta(days=2)))
    known = [a["area"] for a in host.post("area_order", {"start_time": start, "end_time": body["end_time"]})[1]["data"]["areas"]]
    return sorted(known if areas is None else areas, key=lambda a: (known.index(a) if a in known else len(known), a))


def all_areas(areas, limit=20):
    """The steps of every area in one ranking, as the page draws them by default."""
    named = sorted(((a["area"], s) for a in areas for s in a["steps"] if "other" not in s),
                   key=lambda x: -x[1]["count"])
    return [(area, s["step_name"], s["count"]) for area, s in named[:limit]]


@pytest.mark.parametrize("query, pick", [("", None), ("parea=ICT", None), ("", "FCT"), ("area=ICT&area=PACK", "PACK")])
def test_pareto_chart_holds_the_endpoint_numbers(page, demo_host, query, pick):
    body, d = open_view(page, demo_host, "pareto", query)
    assert body["limit"] == 20
    assert demo_host.post("pareto", body)[1]["data"] == d
    option = page.option("pareto")
    chosen = query.split("parea=")[1] if "parea=" in query else None
    if pick:
        page.page.select_option("#pareto-area", "a:" + pick)
        chosen = pick
        assert f"parea={pick}" in page.page.evaluate("location.search")
        option = page.option("pareto")
    if chosen is None:
        # every area's steps in one ranking, each bar in its area's series (in the line's process order)
        assert page.page.input_value("#pareto-area") == "*"
        drawn = []
        names = option["xAxis"][0]["data"]
        bars = [s for s in option["series"] if s["id"].startswith("count:") and s["id"] != "count:other"]
        assert [s["id"][6:] for s in bars] == process_order(demo_host, body, [x["area"] for x in d["areas"]])
        for i in range(len(names)):
            hit = [(s["id"][6:], s["data"][i]) for s in bars if s["data"][i] is not None]
            if hit:
                drawn.append((hit[0][0], names[i].split(" (")[0], hit[0][1]))
        want = all_areas(d["areas"])
        assert sorted(drawn, key=lambda x: -x[2]) == drawn and [c for *_, c in drawn] == [c for *_, c in want]
        assert sorted(drawn) == sorted(want)
        total = sum(a["failures"] for a in d["areas"])
        running = [sum(c for *_, c in drawn[:i + 1]) for i in range(len(drawn))]
        assert [round(x, 2) for x in series(option, "cumulative_share")[:len(drawn)]] == \
            [round(r / total * 100, 2) for r in running]
    else:
        area = next(a for a in d["areas"] if a["area"] == chosen)
        assert series(option, "count") == [s["count"] for s in area["steps"]]
        assert series(option, "cumulative_share") == [s["cumulative_share"] for s in area["steps"]]
        names = option["xAxis"][0]["data"]
        assert names == [s["step_name"] if "other" not in s else f"Other ({s['other']} steps)" for s in area["steps"]]
        assert page.page.input_value("#pareto-area") == "a:" + chosen
    page.shot("pareto" + (f"_{pick}" if pick else "_all" if chosen is None else ""))
    assert page.errors == []


def test_records_without_an_area_have_a_pareto_of_their_own(page, demo_host):
    _, d = open_view(page, demo_host, "pareto", "parea=")
    none = next(a for a in d["areas"] if a["area"] == "")
    options = page.page.eval_on_selector_all("#pareto-area option", "xs => xs.map(x => [x.value, x.textContent])")
    assert options[0] == ["*", "All areas"] and ["a:", "(none)"] in options
    assert page.page.input_value("#pareto-area") == "a:"
    assert series(page.option("pareto"), "count") == [s["count"] for s in none["steps"]]


def test_pareto_merges_the_tail_into_other(page, demo_host):
    # ICT has more failing steps in the demo than a limit of 3 names: the rest is one entry.
    body, _ = open_view(page, demo_host, "pareto", "parea=ICT")
    status, answer = demo_host.post("pareto", dict(body, limit=3))
    ict = next(a for a in answer["data"]["areas"] if a["area"] == "ICT")
    assert status == 200 and len(ict["steps"]) == 4 and "other" in ict["steps"][-1]


def test_stations_worst_first_with_both_tables(page, demo_host):
    body, _ = open_view(page, demo_host, "stations", "table=1")
    body = dict(body, area="")
    d = demo_host.post("stations", body)[1]["data"]
    option = page.option("stations-duttypes")
    # worst first by first-pass yield (the default measure), stations without units left out of the chart
    duttypes = sorted((m for m in d["duttypes"] if m["units"]), key=lambda m: (m["fpy_rate"], m["yield_rate"], m["duttype"]))
    assert option["yAxis"][0]["data"] == [m["duttype"] or "(none)" for m in duttypes]
    assert series(option, "rate") == [m["fpy_rate"] for m in duttypes]
    assert any(MARKUP_MACHINE in name for name in page.option("stations")["yAxis"][0]["data"])
    # the machines per area: every machine of the window in the table, by its area
    cells = page.page.eval_on_selector_all(
        "#view-stations table[data-table=machines] tbody tr", "xs => xs.map(x => [x.children[0].textContent, x.children[1].textContent])")
    for area in demo_host.post("options", body)[1]["data"]["areas"]:
        rows = demo_host.post("stations", dict(body, area=f"{area},{area}"))[1]["data"]["machines"]
        assert sorted(m for a, m in cells if a == area) == sorted(m["machine"] or "(none)" for m in rows)
    downloads = []
    page.page.on("download", lambda dl: downloads.append(dl))
    page.page.click("#view-stations [data-action=csv]")
    for _ in range(50):
        if len(downloads) == 2:
            break
        page.page.wait_for_timeout(100)
    files = {dl.suggested_filename.split("_")[1]: read_csv(dl) for dl in downloads}
    assert sorted(files) == ["duttypes", "machines"]
    rows = {(r[0], r[1]): r for r in files["machines"][1:]}
    assert {m for _, m in rows} == {m["machine"] for m in d["machines"] if m["machine"]}
    assert sorted(r[0] for r in files["duttypes"][1:]) == sorted(t["duttype"] for t in d["duttypes"])  # "" stays ""
    assert all(int(r[1]) == next(t["units"] for t in d["duttypes"] if t["duttype"] == r[0]) for r in files["duttypes"][1:])
    page.shot("stations")
    assert page.dialogs == [] and page.errors == []


@pytest.mark.parametrize("unit", ["day", "week"])
def test_retest_chart_holds_the_endpoint_numbers(page, demo_host, unit):
    body, d = open_view(page, demo_host, "retest", f"unit={unit}")
    assert body["time_unit"] == unit
    option = page.option("retest")
    for sid, key in [("recovered", "recovered_count"), ("still_failing", "still_failing_count"),
                     ("regressed", "regressed_count")]:
        assert {p[2]: p[1] for p in series(option, sid)} == dict(zip(d["time_points"], d[key]))
    rate = {p[2]: p[1] for p in series(option, "retest_rate")}
    for label, total, r in zip(d["time_points"], d["total_count"], d["retest_rate"]):
        assert rate[label] == (r if total else None)
    page.shot(f"retest_{unit}")
    assert page.errors == []


def click_point(page, view, sid, index):
    """Clicks the drawn point `index` of series `sid`, where a person would: a bar inside its own span of
    the stack, at the spot farthest from the points of the lines drawn over it (which take the click)."""
    xy = page.page.evaluate(
        """([view, sid, index]) => {
          const c = echarts.getInstanceByDom(document.getElementById('chart-' + view));
          const o = c.getOption();
          const si = o.series.findIndex(s => s.id === sid);
          const s = o.series[si];
          const p = s.data[index];
          const at = (i, v) => c.convertToPixel({seriesIndex: i}, [p[0], v]);
          const px = at(si, p[1]);
          if (s.type === 'bar') {
            const valueAt = (t) => { const q = t.data.find(q => q[2] === p[2]); return q ? q[1] : null; };
            let base = 0;
            for (const t of o.series.slice(0, si)) if (t.type === 'bar' && t.stack && t.stack === s.stack) base += valueAt(t) || 0;
            const lo = at(si, base)[1], hi = at(si, base + p[1])[1];
            const marks = o.series.map((t, i) => [t, i])
              .filter(([t]) => t.type === 'line' && t.symbol !== 'none' && !t.silent && valueAt(t) != null)
              .map(([t, i]) => at(i, valueAt(t))[1]);
            const far = (y) => Math.min(Infinity, ...marks.map(m => Math.abs(m - y)));
            px[1] = [0.5, 0.35, 0.65, 0.2, 0.8].map(f => lo + (hi - lo) * f).reduce((a, b) => far(b) > far(a) ? b : a);
          }
          const r = document.getElementById('chart-' + view).getBoundingClientRect();
          return [r.left + px[0], r.top + px[1], p[2], p[1]];
        }""", [view, sid, index])
    page.page.mouse.click(xy[0], xy[1])
    return xy[2], xy[3]


@pytest.mark.parametrize("sid, verdict", [("pass", "pass"), ("fail", "fail"), ("fpy", "fpy_fail")])
def test_a_bar_click_opens_its_units(page, demo_host, sid, verdict):
    page.open(demo_host, WINDOW + "&unit=week")
    option = page.option("trend")
    points = series(option, sid)
    index = max(range(len(points)), key=lambda i: points[i][1] or 0) if sid != "fpy" else \
        min(range(len(points)), key=lambda i: 101 if points[i][1] is None else points[i][1])
    with page.last_answer("units") as resp:
        label, _ = click_point(page, "trend", sid, index)
    page.page.wait_for_selector("#drill[data-status=ready]")
    body = resp.value.request.post_data_json
    assert (body["label"], body["verdict"], body["time_unit"], body["offset"]) == (label, verdict, "week", 0)
    d = resp.value.json()["data"]
    overall = demo_host.post("overall", {k: body[k] for k in ("start_time", "end_time", "duttype", "machine", "area")}
                             | {"time_unit": "week"})[1]["data"]
    i = overall["time_points"].index(label)
    key = {"pass": "pass_count", "fail": "fail_count", "fpy_fail": "fpy_fail_count"}[verdict]
    assert d["total"] == overall[key][i] > 0
    shown = page.page.eval_on_selector_all("#drill tbody tr td:first-child", "xs => xs.map(x => x.textContent)")
    assert shown == [u["sernum"] for u in d["units"] for _ in u["areas"]]
    assert f"drill=bucket&dlabel={label}" in page.page.evaluate("decodeURIComponent(location.search)")
    page.shot(f"drill_{verdict}")
    assert page.errors == []


def test_units_page_through_and_download(page, demo_host):
    page.open(demo_host, WINDOW + "&unit=week")
    points = series(page.option("trend"), "pass")
    index = max(range(len(points)), key=lambda i: points[i][1])
    with page.last_answer("units"):
        click_point(page, "trend", "pass", index)
    page.page.wait_for_selector("#drill[data-status=ready]")
    total = int(page.page.get_attribute("#drill", "data-total"))
    assert total > 50
    first = page.page.eval_on_selector_all("#drill tbody tr td:first-child", "xs => xs.map(x => x.textContent)")
    with page.last_answer("units") as resp:
        page.page.click("#drill [data-action=next]")
    page.page.wait_for_selector("#drill[data-status=ready]")
    assert resp.value.request.post_data_json["offset"] == 50
    d = resp.value.json()["data"]
    second = page.page.eval_on_selector_all("#drill tbody tr td:first-child", "xs => xs.map(x => x.textContent)")
    assert second and set(second).isdisjoint(first) and max(first) < min(second)
    assert "51" in page.page.text_content("#drill .page-of")
    with page.page.expect_download() as dl:
        page.page.click("#drill [data-action=csv]")
    header, *rows = read_csv(dl.value)
    assert len(header) == 11
    order = process_order(demo_host, resp.value.request.post_data_json, list({a["area"] for u in d["units"] for a in u["areas"]}))
    # a unit's groups in the line's process order
    assert [(r[0], r[1], r[2], int(r[5])) for r in rows] == [
        (u["sernum"], u["duttype"], a["area"], a["records"])
        for u in d["units"] for a in sorted(u["areas"], key=lambda a: order.index(a["area"]))]
    with page.last_answer("units") as resp:
        page.page.click("#drill [data-action=prev]")
    assert resp.value.request.post_data_json["offset"] == 0


def test_markup_from_the_database_shows_literally(page, demo_host):
    # Pareto of ICT names the markup step; the drill-down lists the markup unit and its step.
    _, d = open_view(page, demo_host, "pareto", "parea=ICT&table=1")
    steps = [s["step_name"] for a in d["areas"] if a["area"] == "ICT" for s in a["steps"]]
    assert MARKUP_STEP in steps
    cells = page.page.eval_on_selector_all("#view-pareto tbody td:nth-child(2)", "xs => xs.map(x => x.textContent)")
    assert MARKUP_STEP in cells
    assert MARKUP_STEP in page.option("pareto")["xAxis"][0]["data"]
    page.page.hover("#chart-pareto", position={"x": 200, "y": 200})
    page.page.goto(f"{demo_host.url}/?{WINDOW}&drill=bucket&dlabel={MARKUP_DAY}&dunit=day&verdict=fpy_fail")
    page.page.wait_for_selector("#drill[data-status=ready]")
    while True:
        rows = page.page.eval_on_selector_all(
            "#drill tbody tr", "xs => xs.map(x => Array.from(x.children).map(c => c.textContent))")
        mine = [r for r in rows if r[0] == MARKUP_SERNUM]
        if mine or page.page.is_disabled("#drill [data-action=next]"):
            break
        page.page.click("#drill [data-action=next]")
        page.page.wait_for_selector("#drill[data-status=ready]")
    assert mine and mine[0][10] == MARKUP_STEP
    assert page.page.evaluate("document.querySelectorAll('img, script:not([src])').length") == 0
    assert page.dialogs == [] and page.errors == []


@pytest.mark.parametrize("which, view, status, words", [
    ("empty", "pareto", "empty", "No data in this window."),
    ("empty", "stations", "empty", "No data in this window."),
    ("empty", "retest", "empty", "No data in this window."),
    ("down", "pareto", "error", "The database cannot be reached"),
    ("down", "stations", "error", "The database cannot be reached"),
    ("down", "retest", "error", "The database cannot be reached"),
])
def test_question_views_say_their_state(page, request, which, view, status, words):
    host = request.getfixturevalue(which + "_host")
    assert page.open(host, f"view={view}", view=view) == status
    assert words in page.page.text_content(f"#view-{view} .state")
    assert [e for e in page.errors if "Failed to load resource" not in e] == []


def test_question_views_follow_the_language(page, demo_host):
    for view in ("pareto", "stations", "retest"):
        open_view(page, demo_host, view, "lang=zh" + ("&parea=ICT" if view == "pareto" else ""))
        option = page.option(view)
        heading = page.page.text_content(f"#view-{view} .toolbar h2")
        assert all(any("\u4e00" <= ch <= "\u9fff" for ch in s["name"]) for s in option["series"]), view
        assert any("\u4e00" <= ch <= "\u9fff" for ch in heading)
    page.shot("retest_zh")


def test_an_hourly_bar_opens_its_units(page, demo_host):
    page.open(demo_host, WINDOW + "&view=hourly", view="hourly")
    points = series(page.option("hourly"), "pass")
    index = max(range(1, len(points) - 1), key=lambda i: points[i][1])  # an inner hour: the window moves
    with page.last_answer("units") as resp:
        label, value = click_point(page, "hourly", "pass", index)
    page.page.wait_for_selector("#drill[data-status=ready]")
    body = resp.value.request.post_data_json
    assert (body["time_unit"], body["label"], body["verdict"], body["end_time"]) == ("hour", label, "pass", "")
    assert "start_time" not in body
    assert resp.value.json()["data"]["total"] == value
