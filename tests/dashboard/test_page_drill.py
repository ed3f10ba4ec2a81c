"""Drill-down everywhere: a Pareto bar, a station bar, a retest bar or outcome, and a period lists its units
(each list against its route's answer and against the count of the bar it came from); the list sorts by
any column, and a unit shows its records in time order."""
from __future__ import annotations

import pytest

from .conftest import series
from .line_data import BAD_MACHINE
from .test_page import WINDOW
from .test_page_questions import click_point, open_view, process_order

CELLS = "xs => xs.map(x => Array.from(x.children).map(c => c.textContent))"


def shown_rows(page):
    return page.page.eval_on_selector_all("#drill tbody tr", CELLS)


def assert_list_is_the_answer(page, resp, host):
    """The rows drawn are the route's units, each unit's groups in the line's process order."""
    body = resp.value.request.post_data_json
    d = resp.value.json()["data"]
    assert host.post("units", body)[1]["data"] == d
    order = process_order(host, {"start_time": body["start_time"], "end_time": body["end_time"]},
                          list({a["area"] for u in d["units"] for a in u["areas"]}))
    want = [[u["sernum"], u["duttype"] or "(none)", a["area"] or "(none)", a["first_machine"] or "(none)",
             a["last_machine"] or "(none)", str(a["records"])]
            for u in d["units"] for a in sorted(u["areas"], key=lambda a: order.index(a["area"]))]
    assert [r[:6] for r in shown_rows(page)] == want
    assert int(page.page.get_attribute("#drill", "data-total")) == d["total"]
    return body, d


def click_category(page, chart, index, horizontal=False):
    """Clicks bar `index` of a category chart in its middle."""
    page.page.locator("#chart-" + chart).scroll_into_view_if_needed()
    xy = page.page.evaluate("""([chart, index, horizontal]) => {
      const c = echarts.getInstanceByDom(document.getElementById('chart-' + chart));
      const o = c.getOption();
      const s = o.series.findIndex(x => x.type === 'bar' && x.data[index] != null);
      const v = o.series[s].data[index];
      const px = c.convertToPixel({seriesIndex: s}, horizontal ? [v / 2 + o.xAxis[0].min / 2, index] : [index, v / 2]);
      const r = document.getElementById('chart-' + chart).getBoundingClientRect();
      return [r.left + px[0], r.top + px[1]];
    }""", [chart, index, horizontal])
    page.page.mouse.click(*xy)


def test_a_pareto_bar_lists_the_units_that_failed_its_step(page, demo_host):
    body, d = open_view(page, demo_host, "pareto")
    option = page.option("pareto")
    top = max(((s["id"][6:], i, v) for s in option["series"] if s["id"].startswith("count:") and s["id"] != "count:other"
               for i, v in enumerate(s["data"]) if v is not None), key=lambda x: x[2])
    area, index, _ = top
    step = option["xAxis"][0]["data"][index].split(" (")[0]
    with page.last_answer("units") as resp:
        click_category(page, "pareto", index)
    page.page.wait_for_selector("#drill[data-status=ready]")
    asked, units = assert_list_is_the_answer(page, resp, demo_host)
    assert (asked["step"], asked["step_area"]) == (step, area) and "verdict" not in asked
    # every unit listed failed that step in that area
    for u in units["units"][:5]:
        records = demo_host.post("records", {**{k: body[k] for k in ("start_time", "end_time")}, "sernum": u["sernum"]})[1]
        assert any(r["step_name"] == step and r["area"] == area and r["result"] == "FAIL" for r in records["data"]["records"])
    page.shot("drill_pareto")
    assert page.errors == []


@pytest.mark.parametrize("chart, name", [("stations", "FCT · " + BAD_MACHINE), ("stations-duttypes", "VR-2000")])
def test_a_station_bar_lists_as_many_units_as_it_counts(page, demo_host, chart, name):
    body, _ = open_view(page, demo_host, "stations")
    names = page.option(chart)["yAxis"][0]["data"]
    with page.last_answer("units") as resp:
        click_category(page, chart, names.index(name), horizontal=True)
    page.page.wait_for_selector("#drill[data-status=ready]")
    asked, units = assert_list_is_the_answer(page, resp, demo_host)
    if chart == "stations":
        assert (asked["station"], asked["station_kind"], asked["area"]) == (BAD_MACHINE, "machine", "FCT,FCT")
        row = next(m for m in demo_host.post("stations", dict(body, area="FCT,FCT"))[1]["data"]["machines"]
                   if m["machine"] == BAD_MACHINE)
    else:
        assert (asked["station"], asked["station_kind"]) == (name, "duttype")
        row = next(t for t in demo_host.post("stations", dict(body, area=""))[1]["data"]["duttypes"] if t["duttype"] == name)
    assert units["total"] == row["units"]
    # the verdict pick narrows the list to what the row counts as passed
    with page.last_answer("units") as resp:
        page.page.select_option("#drill-verdict", "fpy_pass")
    page.page.wait_for_selector("#drill[data-status=ready]")
    assert resp.value.json()["data"]["total"] == row["fpy_pass"]


def test_retest_bars_and_outcomes_list_their_units(page, demo_host):
    body, d = open_view(page, demo_host, "retest", "unit=week")
    i = max(range(len(d["time_points"])), key=lambda k: d["recovered_count"][k])
    index = next(k for k, p in enumerate(series(page.option("retest"), "recovered")) if p[2] == d["time_points"][i])
    with page.last_answer("units") as resp:
        click_point(page, "retest", "recovered", index)
    page.page.wait_for_selector("#drill[data-status=ready]")
    asked, units = assert_list_is_the_answer(page, resp, demo_host)
    assert (asked["retest"], asked["label"], asked["time_unit"]) == ("recovered", d["time_points"][i], "week")
    assert units["total"] == d["recovered_count"][i] > 0
    for outcome, key in (("still_failing", "still_failing_count"), ("retested", "retested_count")):
        with page.last_answer("units") as resp:
            page.page.click(f"#view-retest [data-action=list-{outcome}]")
        page.page.wait_for_selector("#drill[data-status=ready]")
        asked, units = assert_list_is_the_answer(page, resp, demo_host)
        assert asked["retest"] == outcome and "label" not in asked
        assert units["total"] == sum(d[key])
    page.shot("drill_retest")


def test_a_click_beside_a_thin_bar_lists_the_failed_units(page, demo_host):
    page.open(demo_host, WINDOW + "&unit=day")
    option = page.option("trend")
    point = series(option, "fail")[3]
    xy = page.page.evaluate("""t => {
      const c = echarts.getInstanceByDom(document.getElementById('chart-trend'));
      const top = c.convertToPixel({yAxisIndex: 0}, c.getOption().yAxis[0].max || 0);
      const x = c.convertToPixel({xAxisIndex: 0}, t);
      const r = document.getElementById('chart-trend').getBoundingClientRect();
      const g = c.getModel().getComponent('grid').coordinateSystem.getRect();
      return [r.left + x, r.top + g.y + 4];
    }""", point[0])
    with page.last_answer("units") as resp:
        page.page.mouse.click(*xy)  # above the bars, at the top of the plot
    page.page.wait_for_selector("#drill[data-status=ready]")
    asked = resp.value.request.post_data_json
    assert (asked["label"], asked["verdict"]) == (point[2], "fail")
    assert resp.value.json()["data"]["total"] == point[1]


def test_the_unit_list_sorts_by_any_column_and_opens_a_unit(page, demo_host):
    week = demo_host.post("overall", {"start_time": WINDOW[6:16], "end_time": WINDOW[21:], "time_unit": "week"})[1]["data"]
    label = week["time_points"][max(range(len(week["time_points"])), key=lambda i: week["fail_count"][i])]
    with page.last_answer("units"):
        page.page.goto(f"{demo_host.url}/?{WINDOW}&unit=week&drill=bucket&dunit=week&dlabel={label}&verdict=fail")
    page.page.wait_for_selector("#drill[data-status=ready]")
    # a column the server sorts by: the whole list, both ways
    for order in ("asc", "desc"):
        with page.last_answer("units") as resp:
            page.page.click("#drill th button[data-sort=last_machine]")
        page.page.wait_for_selector("#drill[data-status=ready]")
        asked, d = assert_list_is_the_answer(page, resp, demo_host)
        assert (asked["sort"], asked["order"], asked["offset"]) == ("machine", order, 0)
        assert f"dsort=machine" in page.page.evaluate("location.search")
    # a column only the page sorts: the rows shown, no request
    asked_again = []
    page.page.on("request", lambda r: "/units" in r.url and asked_again.append(r))
    page.page.click("#drill th button[data-sort=first_result]")
    results = [r[6] for r in shown_rows(page)]
    assert results == sorted(results) and asked_again == []
    # a unit's records, in (created_at, id) order
    sernum = shown_rows(page)[0][0]
    with page.last_answer("records") as resp:
        page.page.click("#drill tbody tr:first-child button[data-open]")
    page.page.wait_for_selector("#records[data-status=ready]")
    records = resp.value.json()["data"]
    assert resp.value.request.post_data_json["sernum"] == sernum and records["total"] > 0
    assert demo_host.post("records", resp.value.request.post_data_json)[1]["data"] == records
    rows = page.page.eval_on_selector_all("#records tbody tr", CELLS)
    assert [(r[4], r[5], r[6]) for r in rows] == [(x["step_name"] or "", x["result"] or "", str(x["id"]))
                                                 for x in records["records"]]
    keys = [(x["created_at"], x["id"]) for x in records["records"]]
    assert keys == sorted(keys)
    assert f"rec={sernum}" in page.page.evaluate("location.search")
    page.shot("drill_records")
    assert page.errors == []
