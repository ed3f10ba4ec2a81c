"""Seeded records for the ClickHouse statements, and the plain rules they must agree with.

The records hold what the rules hinge on: ties in time inside a group (broken by id), "PASS" written
in other cases, null and empty results, a null area beside "", null serial numbers, step names that
are null, and filter values with wildcards. Whole seconds unless asked for microseconds.
"""
from __future__ import annotations

import random
import re
from collections import Counter
from datetime import datetime, timedelta

from tests.analytics import question_rules as rules

AREAS = ("ICT", "FCT", "ICT2", None, "", "PRE-ICT")
RESULTS = ("PASS", "PASS", "PASS", "PASS", "FAIL", "FAIL", "pass", "Pass", None, "")
MACHINES = ("M1", "M2", "M_3", "MX3", None, "")
DUTTYPES = ("D1", "D2", "D_1", "DA1", None)
STEPS = ("S1", "S2", "VCC", "vcc", None, "电源")
START = datetime(2024, 12, 28)  # a week across New Year


def generate(seed: int = 7, units: int = 400, micros: bool = False) -> list:
    rng = random.Random(seed)
    rows = []
    for u in range(units):
        sernum = None if u % 97 == 0 else f"SN{u:05d}"
        t = START + timedelta(seconds=rng.randrange(9 * 86400))
        for _ in range(rng.choice((1, 1, 2, 3, 5, 8))):
            # Often the same second again: a tie inside the group, broken by id.
            t += timedelta(seconds=rng.choice((0, 0, 1, 7, 3600, 30000)))
            at = t + timedelta(microseconds=rng.randrange(1_000_000)) if micros else t
            if micros and rng.random() < 0.3:
                at = t  # ties of the exact microsecond too
            rows.append(dict(sernum=sernum, area=rng.choice(AREAS), result=rng.choice(RESULTS),
                             created_at=at, machine=rng.choice(MACHINES), duttype=rng.choice(DUTTYPES),
                             step_name=rng.choice(STEPS)))
    # Ids in an order of their own, so that a tie is decided by the id and not by the order of insertion.
    ids = rng.sample(range(1, 10 * len(rows)), len(rows))
    for r, i in zip(rows, ids):
        r["id"] = i
    return rows


def _like(value: str):
    pattern = "".join(".*" if c == "%" else "." if c == "_" else re.escape(c) for c in f"%{value}%")
    return re.compile(pattern, re.S)


def select(rows, start, end, duttype=(), machine=(), area=()):
    """The records the module's conditions keep."""
    out = [r for r in rows if r["created_at"] is not None and start <= r["created_at"] <= end]
    for column, values in (("duttype", duttype), ("machine", machine), ("area", area)):
        values = list(values)
        if len(values) == 1:
            p = _like(values[0])
            out = [r for r in out if r[column] is not None and p.fullmatch(r[column])]
        elif values:
            out = [r for r in out if r[column] in values]
    return out


def counting(rows, hourly=False) -> Counter:
    """Units by (first bucket, first-pass failed, last bucket, failed, tested again)."""
    fmt = "%Y%m%d%H" if hourly else "%Y%m%d"
    out = Counter()
    for u in rules.units(rows).values():
        out[(int(u["fpy_at"].strftime(fmt)), int(not u["fpy"]), int(u["last_at"].strftime(fmt)),
             int(not u["ok"]), int(u["retested"]))] += 1
    return out


def options(rows) -> tuple:
    return tuple(sorted({r[c] for r in rows if r[c]}) for c in ("duttype", "machine", "area"))


def defect(rows) -> Counter:
    return Counter((r["area"], r["step_name"]) for r in rows
                   if r["result"] == "FAIL" and r["step_name"] is not None)


def pareto(rows) -> dict:
    out = {}
    for r in rows:
        if r["step_name"] is None:
            continue
        c = out.setdefault((rules.text(r["area"]), r["step_name"]), [0, 0])
        c[0] += 1
        c[1] += r["result"] == "FAIL"
    return {k: tuple(v) for k, v in out.items()}


def stations(rows) -> dict:
    out = {}
    for column, listed in (("machine", "machines"), ("duttype", "duttypes")):
        for row in rules.stations(rows)[listed]:
            out[(column, row[column])] = (row["units"], row["fpy_pass"], row["pass"], row["records"],
                                          row["failing_records"])
    return out
