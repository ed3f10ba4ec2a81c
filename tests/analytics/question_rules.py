"""Plain Python statement of the rules of /pareto, /stations, /retest and /units, the yardstick for the
native routes. Records are dicts as conftest.record makes them, each with its id."""
from __future__ import annotations

FORMATS = {"year": "%Y", "month": "%Y-%m", "week": "%Y-%W", "day": "%Y-%m-%d", "hour": "%Y-%m-%d %H:00"}


def rate(p, t):
    return round(p / t * 100, 2) if t > 0 else 0


def label(at, unit):
    return at.strftime(FORMATS.get(unit, FORMATS["day"]))


def in_window(records, lo, hi):
    return [r for r in records if r["created_at"] is not None and lo <= r["created_at"] <= hi]


def text(value):
    return "" if value is None else value


def groups(records, key=None):
    """(station, sernum, area) -> the group's records by (created_at, id)."""
    out = {}
    for r in records:
        if r["created_at"] is None or r["sernum"] is None:
            continue
        k = (text(r[key]) if key else None, r["sernum"], text(r["area"]))
        out.setdefault(k, []).append(r)
    for rs in out.values():
        rs.sort(key=lambda r: (r["created_at"], r["id"]))
    return out


def units(records, key=None):
    """(station, sernum) -> first-pass and final verdicts, the times that bucket the unit, retested."""
    out = {}
    for (k, sn, _area), rs in groups(records, key).items():
        first, last = rs[0], rs[-1]
        u = out.get((k, sn))
        if u is None:
            out[(k, sn)] = u = {"fpy_at": first["created_at"], "last_at": last["created_at"],
                                "fpy": True, "ok": True, "retested": False}
        u["fpy_at"] = min(u["fpy_at"], first["created_at"])
        u["last_at"] = max(u["last_at"], last["created_at"])
        u["fpy"] = u["fpy"] and first["result"] == "PASS"
        u["ok"] = u["ok"] and last["result"] == "PASS"
        # records are steps: tested again means a record after one that did not pass
        u["retested"] = u["retested"] or any(r["result"] != "PASS" for r in rs[:-1])
    return out


def pareto(records, limit=20):
    counts = {}
    for r in records:
        if r["step_name"] is None:
            continue
        c = counts.setdefault((text(r["area"]), r["step_name"]), [0, 0])
        c[1] += 1
        c[0] += r["result"] == "FAIL"
    areas = []
    for area in sorted({a for (a, _s), c in counts.items() if c[0]}):
        steps = sorted(((s, c) for (a, s), c in counts.items() if a == area and c[0]),
                       key=lambda sc: (-sc[1][0], sc[0]))
        failures = sum(c[0] for _s, c in steps)
        named, rest = steps[:limit], steps[limit:]
        entries = [{"step_name": s, "count": c[0], "tested": c[1]} for s, c in named]
        if rest:
            entries.append({"step_name": None, "other": len(rest), "count": sum(c[0] for _s, c in rest),
                            "tested": sum(c[1] for _s, c in rest)})
        running = 0
        for e in entries:
            running += e["count"]
            e["share"] = rate(e["count"], failures)
            e["cumulative_share"] = rate(running, failures)
            e["fail_rate"] = rate(e["count"], e["tested"])
        areas.append({"area": area, "failures": failures, "steps": entries})
    return {"limit": limit, "areas": areas}


def stations(records):
    out = {}
    for column, listed in (("machine", "machines"), ("duttype", "duttypes")):
        rows = {}
        for r in records:
            row = rows.setdefault(text(r[column]), {column: text(r[column]), "units": 0, "fpy_pass": 0,
                                                     "pass": 0, "records": 0, "failing_records": 0})
            row["records"] += 1
            row["failing_records"] += r["result"] == "FAIL"
        for (k, _sn), u in units(records, column).items():
            rows[k]["units"] += 1
            rows[k]["fpy_pass"] += u["fpy"]
            rows[k]["pass"] += u["ok"]
        for row in rows.values():
            row["fpy_rate"] = rate(row["fpy_pass"], row["units"])
            row["yield_rate"] = rate(row["pass"], row["units"])
        out[listed] = sorted(rows.values(), key=lambda r: (r["yield_rate"], r["fpy_rate"], r[column]))
    return out


def retest(records, unit):
    buckets = {}
    for u in units(records).values():
        b = buckets.setdefault(label(u["fpy_at"], unit), [0, 0, 0, 0, 0])
        b[0] += 1
        b[1] += not u["fpy"] and u["ok"]
        b[2] += not u["fpy"] and not u["ok"]
        b[3] += u["fpy"] and not u["ok"]
        b[4] += u["retested"]
    labels = sorted(buckets)
    keys = ["total_count", "recovered_count", "still_failing_count", "regressed_count", "retested_count"]
    out = {"time_points": labels}
    for i, k in enumerate(keys):
        out[k] = [buckets[b][i] for b in labels]
    out["retest_rate"] = [rate(buckets[b][4], buckets[b][0]) for b in labels]
    return out


def units_of_bucket(records, unit, bucket, verdict, offset=0, limit=50):
    from .unit_list_rules import listed

    return listed(records, unit, bucket, verdict, offset=offset, limit=limit)
