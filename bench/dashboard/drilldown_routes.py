"""The routes behind the page's drill-downs on a month of a busy line (about a million records), each beside
/overall for the same window and beside /units for one day's failed units (the drill-down from a trend
bar), measured interleaved in one run, alone and under concurrent requests.

    python bench/dashboard/drilldown_routes.py [--db sqlite|postgresql|mariadb] [--repeat 3] [--threads 4]
                                               [--session "tmp_table_size=268435456, max_heap_table_size=268435456"]

The selectors are taken from the data: the largest Pareto bar, the worst machine, a unit of that bar.
"""
from __future__ import annotations

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "analytics"))
import questions  # noqa: E402
from common import shape  # noqa: E402

from refhost.app import create_app  # noqa: E402

PREFIX = questions.PREFIX
WINDOW = questions.WINDOW


def routes(client) -> list[tuple[str, str, dict]]:
    ask = lambda route, body: client.post(PREFIX + route, json={**WINDOW, **body}).get_json()["data"]
    area = max(ask("/pareto", {})["areas"], key=lambda a: a["failures"])
    step = area["steps"][0]["step_name"]
    machine = ask("/stations", {})["machines"][0]["machine"]
    sernum = ask("/units", {"step": step, "step_area": area["area"], "limit": 1})["units"][0]["sernum"]
    return [
        ("/units (day, fail)", "/units", {"time_unit": "day", "label": questions.UNITS_LABEL, "verdict": "fail"}),
        (f"/units step {step}", "/units", {"step": step, "step_area": area["area"]}),
        (f"/units station {machine}", "/units", {"station": machine}),
        (f"/units station, by machine", "/units", {"station": machine, "sort": "machine"}),
        ("/units retest recovered", "/units", {"retest": "recovered"}),
        ("/units retest retested, week", "/units", {"retest": "retested", "time_unit": "week", "label": "2026-46"}),
        ("/records one unit", "/records", {"sernum": sernum}),
        ("/area_order", "/area_order", {}),
        ("/area_order, last 3 days (the page)", "/area_order", {"start_time": "2026-11-28"}),
        ("/options", "/options", {}),
    ]


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--db", default="sqlite")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--session", default="", help="SET SESSION text for each connection (as bench/analytics/questions.py)")
    args = ap.parse_args()
    url = questions.window(args.db)
    if args.session:
        questions.set_session(url, args.session)
    print(f"database: {args.db}\ndata: {shape(url)}\nwindow: {WINDOW}\nsession: {args.session or 'server defaults'}")
    app = create_app(url)
    client = app.test_client()
    overall = {**WINDOW, "time_unit": "day"}
    questions.post(client, "/overall", overall)  # warm caches
    table = routes(client)
    for title, runs in (("one request at a time", lambda r, b: questions.post(client, r, b)),
                        (f"{args.threads} requests at once (wall time)",
                         lambda r, b: questions.concurrent(app, r, b, args.threads))):
        print(f"\n{title}, best of {args.repeat}, interleaved with /overall:")
        print(f"  {'route':<34} {'route ms':>10} {'/overall ms':>12} {'ratio':>7}")
        for name, route, extra in table:
            body = {**WINDOW, **extra}
            runs(route, body)
            t_route, t_overall = [], []
            for _ in range(args.repeat):
                t_overall.append(runs("/overall", overall))
                t_route.append(runs(route, body))
            r, o = min(t_route), min(t_overall)
            print(f"  {name[:34]:<34} {r * 1e3:10.1f} {o * 1e3:12.1f} {r / o:7.2f}")


if __name__ == "__main__":
    main()
