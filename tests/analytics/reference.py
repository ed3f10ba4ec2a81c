"""Plain Python statement of the yield rules, the yardstick for the native module."""
from __future__ import annotations

from collections import defaultdict


def counter():
    return {"pass": 0, "fail": 0}


def compute_yield_by_sn_area(records, bucket_fn):
    groups = {}
    for r in records:
        if not r.created_at:
            continue
        sn = r.sernum
        if sn is None:
            continue
        area = r.area if r.area is not None else ""
        groups.setdefault((sn, area), []).append((r.created_at, r.result))

    overall_pass, overall_bucket, fpy_pass, fpy_bucket = {}, {}, {}, {}
    for (sn, _area), pairs in groups.items():
        pairs = sorted(pairs, key=lambda p: p[0])
        first_at, first_result = pairs[0]
        last_at, last_result = pairs[-1]
        fb = bucket_fn(first_at)
        ob = bucket_fn(last_at)
        fp = first_result == "PASS"
        op = last_result == "PASS"
        if sn not in overall_pass:
            overall_pass[sn], overall_bucket[sn] = op, ob
        else:
            overall_pass[sn] = overall_pass[sn] and op
            if ob is not None and (overall_bucket[sn] is None or ob > overall_bucket[sn]):
                overall_bucket[sn] = ob
        if sn not in fpy_pass:
            fpy_pass[sn], fpy_bucket[sn] = fp, fb
        else:
            fpy_pass[sn] = fpy_pass[sn] and fp
            if fb is not None and (fpy_bucket[sn] is None or fb < fpy_bucket[sn]):
                fpy_bucket[sn] = fb

    overall, fpy = defaultdict(counter), defaultdict(counter)
    for sn, ok in overall_pass.items():
        b = overall_bucket[sn]
        if b is not None:
            overall[b]["pass" if ok else "fail"] += 1
    for sn, ok in fpy_pass.items():
        b = fpy_bucket[sn]
        if b is not None:
            fpy[b]["pass" if ok else "fail"] += 1
    return overall, fpy


def rate(p, t):
    return round(p / t * 100, 2) if t > 0 else 0


def series(labels, overall, fpy, axis_key):
    out = {axis_key: list(labels)}
    for k in ("pass_count", "fail_count", "total_count", "yield_rate", "cumulative_yield", "fpy_pass_count",
              "fpy_fail_count", "fpy_total_count", "fpy_rate", "fpy_cumulative_yield"):
        out[k] = []
    cp = ct = cfp = cft = 0
    for label in labels:
        o, f = overall.get(label, counter()), fpy.get(label, counter())
        p, t = o["pass"], o["pass"] + o["fail"]
        cp, ct = cp + p, ct + t
        out["pass_count"].append(p)
        out["fail_count"].append(o["fail"])
        out["total_count"].append(t)
        out["yield_rate"].append(rate(p, t))
        out["cumulative_yield"].append(rate(cp, ct))
        fp, ft = f["pass"], f["pass"] + f["fail"]
        cfp, cft = cfp + fp, cft + ft
        out["fpy_pass_count"].append(fp)
        out["fpy_fail_count"].append(f["fail"])
        out["fpy_total_count"].append(ft)
        out["fpy_rate"].append(rate(fp, ft))
        out["fpy_cumulative_yield"].append(rate(cfp, cft))
    return out


def overall_data(records, bucket_fn):
    overall, fpy = compute_yield_by_sn_area(records, bucket_fn)
    return series(sorted(set(overall) | set(fpy)), overall, fpy, "time_points")


def defect_data(rows):
    """rows: (area, step_name, count) by area, then count descending; a null area is filed under ""."""
    by_area, names = {}, set()
    for area, step, count in rows:
        by_area.setdefault(area if area is not None else "", []).append((step, count))
        names.add(step)
    areas, names = sorted(by_area), sorted(names)
    data = {}
    for a in areas:
        counts = [c for _, c in by_area[a]]
        data[a] = counts + [0] * (len(names) - len(counts))
    return {"areas": areas, "defect_names": names, "defect_data_by_area": data,
            "max_defect_name_len": max((len(n) for n in names), default=0)}
