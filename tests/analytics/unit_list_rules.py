"""Plain statement of what /units lists and /records answers: the bucket and verdict of a trend bar, the
selectors of the other charts (a failing step, a station, a retest outcome), the order of the whole list,
and one unit's records. Records are dicts as conftest.record makes them, each with its id."""
from __future__ import annotations

from .question_rules import groups, label, text, units

OUTCOMES = {
    "recovered": lambda u: not u["fpy"] and u["ok"],
    "still_failing": lambda u: not u["fpy"] and not u["ok"],
    "regressed": lambda u: u["fpy"] and not u["ok"],
    "retested": lambda u: u["retested"],
}


def latest(records):
    """sernum -> the unit's latest record by (created_at, id)."""
    out = {}
    for r in records:
        if r["created_at"] is None or r["sernum"] is None:
            continue
        k = (r["created_at"], r["id"])
        if r["sernum"] not in out or k > (out[r["sernum"]]["created_at"], out[r["sernum"]]["id"]):
            out[r["sernum"]] = r
    return out


def listed(records, unit="day", bucket=None, verdict=None, step=None, step_area=None, station=None,
           station_kind="machine", retest=None, sort="sernum", order="asc", offset=0, limit=50):
    if station is not None:
        records = [r for r in records if text(r[station_kind]) == station]
    judged = {sn: u for (_k, sn), u in units(records).items()}
    chosen = set(judged)
    if step is not None:
        chosen &= {r["sernum"] for r in records if r["step_name"] == step and r["result"] == "FAIL"
                   and (step_area is None or text(r["area"]) == step_area)}
    if retest is not None:
        chosen = {sn for sn in chosen if OUTCOMES[retest](judged[sn])}
    if verdict is not None:
        fpy = verdict.startswith("fpy_")
        chosen = {sn for sn in chosen if judged[sn]["fpy" if fpy else "ok"] == verdict.endswith("pass")}
    if bucket is not None:
        # /retest buckets its units as the first pass does
        at = "fpy_at" if retest is not None or verdict.startswith("fpy_") else "last_at"
        chosen = {sn for sn in chosen if label(judged[sn][at], unit) == bucket}

    last = latest(records)
    count = {}
    for (_k, sn, _area), rs in groups(records).items():
        count[sn] = count.get(sn, 0) + len(rs)
    keys = {"sernum": lambda sn: sn, "duttype": lambda sn: text(last[sn]["duttype"]),
            "machine": lambda sn: text(last[sn]["machine"]), "records": lambda sn: count[sn],
            "first_at": lambda sn: judged[sn]["fpy_at"], "last_at": lambda sn: judged[sn]["last_at"]}
    ordered = sorted(chosen)  # ties keep the serial-number order, whichever way the key runs
    ordered.sort(key=keys[sort], reverse=order == "desc")
    page = ordered[offset:offset + limit]

    by_unit = {}
    for (_k, sn, area), rs in groups(records).items():
        if sn in page:
            by_unit.setdefault(sn, []).append({
                "area": area, "records": len(rs),
                "first_result": rs[0]["result"], "first_at": str(rs[0]["created_at"]),
                "last_result": rs[-1]["result"], "last_at": str(rs[-1]["created_at"]),
                "failing_steps": sorted({r["step_name"] for r in rs
                                         if r["result"] == "FAIL" and r["step_name"] is not None}),
                "first_machine": rs[0]["machine"], "last_machine": rs[-1]["machine"],
            })
    return {"total": len(chosen), "offset": offset, "limit": limit, "time_unit": unit, "label": bucket,
            "verdict": verdict,
            "units": [{"sernum": sn, "duttype": last[sn]["duttype"],
                       "areas": sorted(by_unit[sn], key=lambda a: a["area"])} for sn in page]}


def unit_records(records, sernum, offset=0, limit=200):
    mine = sorted((r for r in records if r["sernum"] == sernum), key=lambda r: (r["created_at"], r["id"]))
    columns = ("id", "area", "machine", "duttype", "step_name", "result")
    return {"sernum": sernum, "total": len(mine), "offset": offset, "limit": limit,
            "records": [{**{c: r[c] for c in columns}, "created_at": str(r["created_at"])}
                        for r in mine[offset:offset + limit]]}


def area_order(records):
    """Areas by the mean number of a unit's areas that it reached earlier (first records; ties by name)."""
    firsts = {}
    for r in records:
        if r["created_at"] is None or r["sernum"] is None:
            continue
        k = (r["sernum"], text(r["area"]))
        firsts[k] = min(firsts.get(k, r["created_at"]), r["created_at"])
    paths = {}
    for (sn, area), at in firsts.items():
        paths.setdefault(sn, []).append((at, area))
    places = {}
    for path in paths.values():
        for place, (_at, area) in enumerate(sorted(path)):
            places.setdefault(area, []).append(place)
    rows = [{"area": a, "units": len(p), "position": round(sum(p) / len(p), 2)} for a, p in places.items()]
    return sorted(rows, key=lambda r: (sum(places[r["area"]]) / r["units"], r["area"]))
