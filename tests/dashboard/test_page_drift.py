"""Drift you can see: p-chart control limits and run rules on the trend and hourly views, the percent axis
fitted to the data, and the periods not yet complete. Each is compared with a plain computation from the
routes' JSON."""
from __future__ import annotations

import json
import math
from datetime import date, datetime, timedelta

import pytest

from .conftest import series
from .test_page import WINDOW, by_label

TODAY = date.today()
METRICS = {"fpy": ("fpy_pass_count", "fpy_total_count", "fpy_rate"), "yield": ("pass_count", "total_count", "yield_rate")}


def p_chart(passed, units):
    """Centre p̄ = Σpassed / Σunits; per bucket p̄ ± 3·√(p̄(1−p̄)/n), cut to 0–1; none without units."""
    centre = sum(p for p, n in zip(passed, units) if n) / sum(n for n in units if n)
    sigma = [math.sqrt(centre * (1 - centre) / n) if n else None for n in units]
    return (centre, [min(1, centre + 3 * s) if s is not None else None for s in sigma],
            [max(0, centre - 3 * s) if s is not None else None for s in sigma])


def broken_rules(passed, units):
    """bucket index -> the rules its rate breaks: beyond a limit, 8 in a row on one side of the centre, 6 in a
    row rising or falling (buckets without units skipped)."""
    centre, ucl, lcl = p_chart(passed, units)
    points = [(i, p / n) for i, (p, n) in enumerate(zip(passed, units)) if n]
    flags = {i: [] for i, _ in points}
    for i, p in points:
        if p > ucl[i] or p < lcl[i]:
            flags[i].append("limit")

    def runs(key, length, rule):
        start = 0
        for k in range(1, len(points) + 1):
            if k == len(points) or key(k) != key(start) or key(k) is None:
                if key(start) is not None and k - start >= length:
                    for j in range(start, k):
                        flags[points[j][0]].append(rule)
                start = k

    side = lambda k: None if points[k][1] == centre else points[k][1] > centre
    runs(side, 8, "run8")
    # monotone runs: a step the same way as the step before continues the run of points
    k = 1
    while k < len(points):
        d = math.copysign(1, points[k][1] - points[k - 1][1]) if points[k][1] != points[k - 1][1] else 0
        start = k - 1
        while k < len(points) and d and points[k][1] != points[k - 1][1] and \
                math.copysign(1, points[k][1] - points[k - 1][1]) == d:
            k += 1
        if d and k - start >= 6:
            for j in range(start, k):
                flags[points[j][0]].append("trend6")
        if not d:
            k += 1
    return {i: f for i, f in flags.items() if f}


def assert_limits_drawn(option, d, metric, labels_key="time_points"):
    passed, units, rate = METRICS[metric]
    centre, ucl, lcl = p_chart(d[passed], d[units])
    labels = d[labels_key]
    for sid, want in (("limit_ucl", ucl), ("limit_lcl", lcl)):
        drawn = by_label(series(option, sid))
        for label, w in zip(labels, want):
            assert (drawn[label] is None) if w is None else math.isclose(drawn[label], w * 100, abs_tol=1e-9), (sid, label)
    assert all(math.isclose(v, centre * 100, abs_tol=1e-9) for v in by_label(series(option, "limit_centre")).values())
    want = broken_rules(d[passed], d[units])
    marked = {p[2]: (p[1], sorted(p[3].split())) for p in series(option, "signals")}
    assert marked == {labels[i]: (d[rate][i], sorted(f)) for i, f in want.items()}
    return want


@pytest.mark.parametrize("query, metric", [("unit=day", "fpy"), ("unit=day&limits=yield", "yield"),
                                           ("unit=week&area=FCT&area=ICT", "fpy")])
def test_trend_limits_and_marked_points_equal_a_plain_computation(page, demo_host, query, metric):
    with page.last_answer("overall") as resp:
        page.page.goto(f"{demo_host.url}/?{WINDOW}&{query}")
    assert page.wait("trend") == "ready"
    assert_limits_drawn(page.option("trend"), resp.value.json()["data"], metric)
    assert page.errors == []


def test_hourly_limits_equal_a_plain_computation(page, demo_host):
    with page.last_answer("hourly") as resp:
        page.page.goto(f"{demo_host.url}/?view=hourly&{WINDOW}&limits=yield")
    assert page.wait("hourly") == "ready"
    assert_limits_drawn(page.option("hourly"), resp.value.json()["data"], "yield", "hours")


def crafted_overall(start):
    """Sixteen days of 100 units: a collapse, then 8 days above the centre, then 6 days rising."""
    fpy_pass = [88, 89, 87, 55, 95, 96, 96, 97, 96, 97, 96, 98, 97, 80, 82, 84, 86, 88, 90, 89]
    labels = [str(start + timedelta(days=i)) for i in range(len(fpy_pass))]
    n = [100] * len(labels)
    fpy_pass[7] = 0  # and a day without units first tested: skipped by the rules
    n[7] = 0
    total = [100] * len(labels)
    passed = [min(100, p + 8) for p in fpy_pass]
    rate = lambda p, t: round(p / t * 100, 2) if t else 0
    return {
        "time_points": labels, "pass_count": passed, "fail_count": [t - p for p, t in zip(passed, total)],
        "total_count": total, "yield_rate": [rate(p, t) for p, t in zip(passed, total)],
        "cumulative_yield": [rate(sum(passed[:i + 1]), sum(total[:i + 1])) for i in range(len(labels))],
        "fpy_pass_count": fpy_pass, "fpy_fail_count": [t - p for p, t in zip(fpy_pass, n)], "fpy_total_count": n,
        "fpy_rate": [rate(p, t) for p, t in zip(fpy_pass, n)],
        "fpy_cumulative_yield": [rate(sum(fpy_pass[:i + 1]), sum(n[:i + 1])) for i in range(len(labels))],
    }


def test_every_rule_marks_its_points(page, demo_host):
    start = TODAY - timedelta(days=40)
    d = crafted_overall(start)
    envelope = json.dumps({"status": True, "message": "", "time": "", "data": d})
    page.page.route("**/api/data_visual/overall*",
                    lambda route: route.fulfill(status=200, content_type="application/json", body=envelope))
    page.open(demo_host, f"start={start}&end={start + timedelta(days=19)}")
    want = assert_limits_drawn(page.option("trend"), d, "fpy")
    rules = {r for f in want.values() for r in f}
    assert rules == {"limit", "run8", "trend6"}
    assert len([i for i, f in want.items() if "run8" in f]) >= 8 and len([i for i, f in want.items() if "trend6" in f]) >= 6
    tip = page.page.evaluate("""label => {
      const c = echarts.getInstanceByDom(document.getElementById('chart-trend'));
      const s = c.getOption().series.findIndex(x => x.id === 'fpy');
      const i = c.getOption().series[s].data.findIndex(p => p[2] === label);
      c.dispatchAction({type: 'showTip', seriesIndex: s, dataIndex: i});
      return document.querySelector('#chart-trend').innerText;
    }""", str(start + timedelta(days=3)))
    assert "beyond a control limit" in tip
    page.shot("trend_rules")


def test_the_percent_axis_fits_the_data_and_goes_back_to_0_100(page, demo_host):
    page.open(demo_host, WINDOW + "&unit=day")
    option = page.option("trend")
    axis = option["yAxis"][1]
    rates = [p[1] for sid in ("yield", "fpy", "cumulative_yield", "fpy_cumulative_yield", "target")
             for p in series(option, sid) if p[1] is not None]
    assert 0 < axis["min"] <= min(rates) and max(rates) <= axis["max"] <= 100
    assert axis["max"] - axis["min"] < 60  # zoomed: a 98 % line is no longer a flat line at the top
    with page.last_body("overall"):
        page.page.click("#view-trend [data-action=scale]")
    page.wait("trend")
    axis = page.option("trend")["yAxis"][1]
    assert (axis["min"], axis["max"]) == (0, 100) and "scale=full" in page.page.evaluate("location.search")


@pytest.mark.parametrize("query, view, shaded", [
    (f"start={TODAY - timedelta(days=6)}&end={TODAY}&unit=day", "trend", [(str(TODAY), "In progress")]),
    (f"start={TODAY - timedelta(days=6)}&end={TODAY - timedelta(days=1)}&unit=day", "trend", []),
    ("view=hourly", "hourly", ["first", (None, "In progress")]),
])
def test_periods_not_complete_are_shaded(page, demo_host, query, view, shaded):
    page.open(demo_host, query, view=view)
    option = page.option(view)
    areas = (next(s for s in option["series"] if s["id"] == "pass").get("markArea") or {}).get("data", [])
    names = [a[0]["name"] for a in areas]
    if view == "trend":
        centres = [(a[0]["xAxis"] + a[1]["xAxis"]) / 2 for a in areas]
        times = {p[0]: p[2] for p in series(option, "yield")}
        assert [(times.get(c), n) for c, n in zip(centres, names)] == shaded
    else:
        # the first hour (the window starts inside it) and the running hour
        assert names == ["Not complete", "In progress"]
    page.shot(f"shaded_{view}_{len(areas)}")


def _to_next_hour_and_a_second():
    now = datetime.now()
    return now.replace(minute=0, second=1, microsecond=0) + timedelta(hours=1) - now


@pytest.mark.parametrize("skew", [timedelta(hours=-3), timedelta(hours=3), _to_next_hour_and_a_second()],
                         ids=["browser-behind", "browser-ahead", "hour-turned-on-the-way"])
def test_the_running_hour_is_the_servers(page, demo_host, skew):
    # The hours come from the server's clock; a browser clock that differs, or an hour that turns between
    # the request and the drawing, must not shade the running hour as a cut one.
    page.page.clock.set_fixed_time(datetime.now() + skew)
    page.open(demo_host, "view=hourly", view="hourly")
    areas = (next(s for s in page.option("hourly")["series"] if s["id"] == "pass").get("markArea") or {}).get("data", [])
    assert [a[0]["name"] for a in areas] == ["Not complete", "In progress"]
