"""Generated records for the question routes: retests across areas, null and empty areas, ties in time
broken by id, lower-case and null results, null serial numbers, records outside the window, serial numbers,
areas, machines and steps that differ only in case or by a trailing blank."""
from __future__ import annotations

import random
from datetime import datetime, timedelta

from sqlalchemy import and_, select

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData

from .conftest import record

# Across New Year, so week labels split (2024-52, 2025-00) and year labels differ.
WINDOW = {"start_time": "2024-12-28", "end_time": "2025-01-03"}
LO, HI = datetime(2024, 12, 28), datetime(2025, 1, 3, 23, 59, 59)

SERNUMS = ["b", "B", "\u00c4", "sn-10", "SN-9", "SN-10", "SN-10 ", "sn001"] + [f"SN{i:03d}" for i in range(60)]
AREAS = ["ICT", "FCT", None, "", "PACK", "ICT ", "fct"]
MACHINES = ["FCT-01", "ICT-01", None, "", "ict-01", "FCT-01 "]
DUTTYPES = ["NX-420", "QM-7", None]
RESULTS = ["PASS", "PASS", "PASS", "PASS", "FAIL", "FAIL", "pass", None]
STEPS = ["R12", "C7", "VCC", "vcc", "\u03a91", "R12 ", None]


def generated(seed, ties=True):
    rng = random.Random(seed)
    rows = []
    t0 = datetime(2024, 12, 27)
    for sn in SERNUMS:
        for area in rng.sample(AREAS, rng.randint(1, 3)):
            at = t0 + timedelta(minutes=rng.randrange(8 * 24 * 60), microseconds=rng.choice([0, 250_000]))
            for _ in range(rng.choice([1, 1, 2, 3, 4])):
                rows.append(record(sn, area, rng.choice(RESULTS), at, machine=rng.choice(MACHINES),
                                   duttype=rng.choice(DUTTYPES), step_name=rng.choice(STEPS)))
                if not ties or rng.random() > 0.3:
                    at += timedelta(minutes=rng.randint(1, 900))
    for _ in range(5):
        rows.append(record(None, "ICT", "FAIL", t0 + timedelta(hours=rng.randrange(150)), machine="ICT-01"))
    # Ids in another order than the insertion: a tie is broken by id, not by the order rows were stored in.
    ids = list(range(1, len(rows) + 1))
    rng.shuffle(ids)
    for r, i in zip(rows, ids):
        r["id"] = i
    return rows


def stored(body):
    """The window's records as the database filters them (its LIKE and IN compare under its collation),
    read back as dicts with their ids, for the plain rules."""
    conds = api._build_filter_conditions(api._parse_datetime(body.get("start_time", "")),
                                         api._parse_datetime(body.get("end_time", ""), True),
                                         body.get("duttype", ""), body.get("machine", ""), body.get("area", ""))
    t = TestData.__table__
    with test_data.engine().connect() as c:
        return [dict(r._mapping) for r in c.execute(select(t).where(and_(*conds)))]
