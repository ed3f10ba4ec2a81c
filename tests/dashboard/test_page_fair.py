"""Fair comparison: stations and product types worst first with 95 % Wilson intervals, marked only when the
whole interval lies below the rest of the line's; and trends of several product types, machines or areas
side by side."""
from __future__ import annotations

import math

import pytest

from .conftest import series
from .line_data import BAD_MACHINE, TINY_MACHINE
from .test_page import WINDOW, by_label
from .test_page_questions import open_view, process_order

Z = 1.959963984540054


def wilson(x, n):
    p = x / n
    d = 1 + Z * Z / n
    centre = (p + Z * Z / (2 * n)) / d
    half = Z * math.sqrt(p * (1 - p) / n + Z * Z / (4 * n * n)) / d
    return max(0.0, centre - half), min(1.0, centre + half)


def judged(rows, pass_key):
    """Per row: its interval, and whether it lies wholly below the interval of all other rows' units."""
    out = []
    for r in rows:
        lo, hi = wilson(r[pass_key], r["units"])
        rest_x = sum(o[pass_key] for o in rows) - r[pass_key]
        rest_n = sum(o["units"] for o in rows) - r["units"]
        # a station without peers is not compared
        out.append((lo * 100, hi * 100, bool(rest_n) and hi < wilson(rest_x, rest_n)[0]))
    return out


def ranked(rows, key, rate, other):
    return sorted((r for r in rows if r["units"]), key=lambda r: (r[rate], r[other], r[key]))


@pytest.mark.parametrize("metric, pass_key, rate, other", [("fpy", "fpy_pass", "fpy_rate", "yield_rate"),
                                                           ("yield", "pass", "yield_rate", "fpy_rate")])
def test_stations_intervals_and_marks_equal_a_plain_computation(page, demo_host, metric, pass_key, rate, other):
    body, _ = open_view(page, demo_host, "stations", f"metric={metric}")
    body = dict(body, area="")
    d = demo_host.post("stations", body)[1]["data"]
    # the areas the filter lists offer (a filter cannot pick the records without an area)
    listed = demo_host.post("options", body)[1]["data"]["areas"]
    areas = process_order(demo_host, body, listed)
    # machines against the other machines of their area; product types against the other product types
    groups = [[("", r) for r in ranked(d["duttypes"], "duttype", rate, other)]]
    machines = []
    for area in areas:
        rows = demo_host.post("stations", dict(body, area=f"{area},{area}"))[1]["data"]["machines"]
        machines.append([(area, r) for r in ranked(rows, "machine", rate, other)])
    for chart, key, blocks in (("stations", "machine", machines), ("stations-duttypes", "duttype", groups)):
        option = page.option(chart)
        names = option["yAxis"][0]["data"]
        label = (lambda a, r: f"{a or '(none)'} · {r['machine'] or '(none)'}") if key == "machine" else \
            (lambda a, r: r["duttype"] or "(none)")
        assert names == [label(a, r) for block in blocks for a, r in block]
        assert series(option, "rate") == [r[rate] for block in blocks for _, r in block]
        want = [w for block in blocks for w in judged([r for _, r in block], pass_key)]
        for (lo, hi, i), w, r in zip(series(option, "interval"), want, [r for b in blocks for _, r in b]):
            assert math.isclose(lo, w[0], abs_tol=1e-9) and math.isclose(hi, w[1], abs_tol=1e-9)
            assert lo <= r[rate] <= hi
        marked = {names[int(p[1])] for p in series(option, "worse")}
        assert marked == {n for n, w in zip(names, want) if w[2]}
        if key == "machine":
            # the machine that fails most is marked; the one of three units, though worst by rate, is not
            assert "FCT · " + BAD_MACHINE in marked and "FCT · " + TINY_MACHINE not in marked
            assert names.index("FCT · " + TINY_MACHINE) < names.index("FCT · " + BAD_MACHINE)
    page.shot(f"stations_{metric}")
    assert page.errors == []


@pytest.mark.parametrize("query", ["cmp=duttype", "cmp=machine&cmpv=FCT-03&cmpv=FCT-01&metric=yield",
                                   "cmp=area&unit=week"])
def test_compare_draws_each_line_as_its_own_overall(page, demo_host, query):
    with page.last_answer("overall"):
        page.page.goto(f"{demo_host.url}/?view=compare&{WINDOW}&{query}")
    assert page.wait("compare") == "ready"
    option = page.option("compare")
    q = dict(p.split("=") for p in query.split("&") if not p.startswith("cmpv"))
    dim, metric = q["cmp"], q.get("metric", "fpy")
    lines = [s["id"][5:] for s in option["series"]]
    if "cmpv" in query:
        assert lines == ["FCT-03", "FCT-01"]
    elif dim == "area":
        body = {"start_time": WINDOW[6:16], "end_time": WINDOW[21:]}
        listed = demo_host.post("options", body)[1]["data"]["areas"]
        assert lines == process_order(demo_host, body, listed)[:6]
    else:
        listed = demo_host.post("options", {"start_time": WINDOW[6:16], "end_time": WINDOW[21:]})[1]["data"]["duttypes"]
        assert lines == sorted(listed)[:6]
    key, total = ("yield_rate", "total_count") if metric == "yield" else ("fpy_rate", "fpy_total_count")
    start, end = WINDOW.split("&")[0][6:], WINDOW.split("&")[1][4:]
    for s in option["series"]:
        value = s["id"][5:]
        d = demo_host.post("overall", {"start_time": start, "end_time": end, "time_unit": q.get("unit", "day"),
                                       dim: f"{value},{value}"})[1]["data"]
        drawn = by_label(s["data"])
        for label, r, n in zip(d["time_points"], d[key], d[total]):
            assert drawn[label] == (r if n else None), (value, label)
    page.shot("compare_" + dim)
    assert page.errors == []
