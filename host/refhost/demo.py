"""Seeded demo data: a simulated production line, its history, a fast loader and a live writer.

Units of several product types enter the line by the shifts of a three-shift plant (breaks,
lighter weekends) and pass the areas ICT, FCT, BURN-IN and PACK in that order, on one of
the area's machines. A run of a unit in an area tests the area's steps in order:

- a failing run stops at the failing step and logs it: one FAIL record;
- a passing run logs every step PASS with `every_step` (the demo's shape), else `records_per_pass`
  check points, the area's final step last (the compact shape, which the tests and benchmarks
  that size their data by records use).

A failing run does not log the steps it passed before the failure: the routes read a unit's
first-pass verdict from the first record of each area, and those records would make a unit
whose first run failed pass first pass.

A few steps per area cause most failures (Pareto); some product types and machines fail
more than others. A failed unit is retested, on the same or another machine: false failures
mostly pass at once, real defects go to repair first; units that fail twice are repaired once
more or scrapped. Now and then the line drifts: a machine's yield sags for about an hour, or
one step on one machine (a worn fixture) starts failing for a few hours.

`line()` runs the line for ever from a start time; `generate()` is its history over whole
days; `write_live()` writes its records through the host's own model and session as their
times come. The same arguments give the same records, to the record.

    python -m refhost.demo --url URL --days 30 --units 125000 --seed 7 [--end 2026-12-22] [--every-step] [--reset]

(a server database that does not exist yet is created first, in UTF-8 / utf8mb4)

(run from host/, or with host/ on PYTHONPATH; `python host/refhost/demo.py ...` works too)
"""
from __future__ import annotations

import argparse
import heapq
import itertools
import os
import random
import sys
import time
from bisect import bisect_right
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import date, datetime, timedelta
from pathlib import Path
from typing import Callable, Iterable, Iterator, Mapping, Optional, Sequence, Union

if __package__ in (None, ""):  # run as a file
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from sqlalchemy import func, insert, select, text
from sqlalchemy.engine import Engine, make_url

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs

COLUMNS = ("sernum", "area", "machine", "duttype", "step_name", "result", "created_at")
Record = tuple  # the values of COLUMNS, in that order


# ------------------------------------------------------------------ the line


@dataclass(frozen=True)
class Area:
    name: str
    machines: tuple[str, ...]
    steps: tuple[str, ...]                   # what a run tests, in order, final step last
    checkpoints: tuple[str, ...]             # what a passing run logs in the compact shape, final step last
    failures: tuple[tuple[str, float], ...]  # failing step and its weight
    fail_rate: float                         # first-run failure probability, average product
    duration: float                          # seconds of one run
    queue: float                             # mean wait before the area, seconds
    soak: float = 0.0                        # share of a run that its final step takes (a burn-in's soak)

    def step_ends(self) -> list[float]:
        """When each step of a run ends, as a share of the run."""
        n = len(self.steps)
        if n == 1:
            return [1.0]
        return [(1.0 - self.soak) * (i + 1) / (n - 1 if self.soak else n) for i in range(n - 1)] + [1.0]


AREAS: tuple[Area, ...] = (
    Area(
        "ICT",
        ("ICT-01", "ICT-02", "ICT-03"),
        ("SHORTS_OPENS", "ICT_RES_R220", "ICT_CAP_C101", "ICT_DIODE_D3", "电源短路检测", "VCC_3V3",
         "VCC_1V8", "BOUNDARY_SCAN", "FLASH_PROGRAM", "ICT_SUMMARY"),
        ("SHORTS_OPENS", "BOUNDARY_SCAN", "ICT_SUMMARY"),
        (
            ("SHORTS_OPENS", 30), ("ICT_CAP_C101", 18), ("VCC_3V3", 12), ("FLASH_PROGRAM", 8),
            ("BOUNDARY_SCAN", 6), ("ICT_RES_R220", 4), ("ICT_DIODE_D3", 3), ("VCC_1V8", 2),
            ("电源短路检测", 2),
        ),
        0.045, 75.0, 0.0,
    ),
    Area(
        "FCT",
        ("FCT-01", "FCT-02", "FCT-03", "FCT-04"),
        ("POWER_ON", "CURRENT_IDLE", "VCC_3V3", "VCC_1V8", "FW_VERSION_CHECK", "USB_ENUM", "ETH_LINK",
         "WIFI_RSSI", "BT_PAIR", "AUDIO_LOOPBACK", "LED_CHECK", "Température capteur", "FCT_SUMMARY"),
        ("POWER_ON", "FW_VERSION_CHECK", "FCT_SUMMARY"),
        (
            ("WIFI_RSSI", 26), ("USB_ENUM", 15), ("CURRENT_IDLE", 11), ("VCC_3V3", 8),
            ("ETH_LINK", 6), ("AUDIO_LOOPBACK", 5), ("LED_CHECK", 4), ("BT_PAIR", 3),
            ("POWER_ON", 2), ("FW_VERSION_CHECK", 2), ("Température capteur", 2), ("VCC_1V8", 1),
        ),
        0.06, 210.0, 1800.0,
    ),
    Area(
        "BURN-IN",
        ("BI-CHAMBER-1", "BI-CHAMBER-2"),
        ("POWER_ON", "THERMAL_CYCLE", "CPU_STRESS", "MEM_STRESS", "FAN_SPEED", "CURRENT_IDLE",
         "高温老化电流", "BURN_IN_4H"),
        ("THERMAL_CYCLE", "BURN_IN_4H"),
        (
            ("MEM_STRESS", 28), ("THERMAL_CYCLE", 14), ("CPU_STRESS", 9), ("FAN_SPEED", 6),
            ("CURRENT_IDLE", 4), ("POWER_ON", 2), ("高温老化电流", 2),
        ),
        0.02, 4 * 3600.0, 2700.0, soak=0.9,
    ),
    Area(
        "PACK",
        ("PACK-01", "PACK-02"),
        ("FW_VERSION_CHECK", "MAC_WRITE", "LABEL_PRINT", "BARCODE_SCAN", "WEIGHT_CHECK", "外观检查", "PACK_OUT"),
        ("FW_VERSION_CHECK", "PACK_OUT"),
        (
            ("LABEL_PRINT", 25), ("BARCODE_SCAN", 20), ("WEIGHT_CHECK", 10), ("MAC_WRITE", 6),
            ("FW_VERSION_CHECK", 4), ("外观检查", 3),
        ),
        0.012, 45.0, 3600.0,
    ),
)

# product type, share of the volume, failure factor, serial prefix
DUTTYPES: tuple[tuple[str, float, float, str], ...] = (
    ("NX-410", 0.38, 0.8, "NXA"),
    ("NX-420", 0.27, 1.0, "NXB"),
    ("QM-7", 0.20, 1.35, "QMS"),
    ("VR-2000", 0.15, 1.6, "VRX"),
)

# Hourly load of a three-shift line: shift changes at 6, 14, 22, meal breaks at 10, 18, 2.
HOUR_WEIGHTS = (
    0.55, 0.55, 0.25, 0.55, 0.55, 0.50, 0.20, 0.85, 1.00, 1.00, 0.45, 1.00,
    1.00, 0.95, 0.25, 0.85, 1.00, 1.00, 0.45, 0.95, 0.95, 0.90, 0.20, 0.50,
)
WEEKDAY_WEIGHTS = (1.0, 1.0, 1.0, 1.0, 0.95, 0.65, 0.35)  # Monday first

NTF_SHARE = 0.55          # failures that a plain retest clears
NTF_RETEST_PASS = 0.95
REPAIR_RETEST_PASS = 0.8
THIRD_RUN_SHARE = 0.5     # units failing twice that get one more repair; the rest are scrapped
THIRD_RUN_PASS = 0.55
SAME_STEP_AGAIN = 0.6     # a repeated failure usually fails the same step

# Drifts, per machine and hour: a sag of the machine's yield for 45 to 90 minutes, and a step
# of the machine that starts failing for 1.5 to 5 hours (about three sags and one step a day).
SAG_CHANCE = 0.011
SAG_FACTOR = 5.0
STEP_DRIFT_CHANCE = 0.0038
LOOKAHEAD_HOURS = 24      # drifts are drawn this far ahead: a unit's whole path sees them

_HOUR = 3_600_000_000     # microseconds


def units_per_hour(units: float, start: date, days: int) -> float:
    """The rate at full load (an hour of weight 1 on a Monday) at which `units` enter in `days` days."""
    load = sum(WEEKDAY_WEIGHTS[(start + timedelta(d)).weekday()] for d in range(days)) * sum(HOUR_WEIGHTS)
    return units / load


def line(seed: int, start: datetime, rate: float, *, every_step: bool = True,
         records_per_pass: float = 2.0, areas: Sequence[Area] = AREAS,
         serial_start: Optional[Callable[[str, date], int]] = None) -> Iterator[Record]:
    """The records of a line that starts empty at `start` (rounded down to its hour) and never
    stops, in time order: tuples of the values of COLUMNS.

    `rate` is how many units an hour enter at full load (`units_per_hour`). `serial_start(prefix,
    day)` says how many serial numbers of a product's day are taken already (default none),
    so that a line started again beside older records makes new ones.
    """
    origin = start.replace(minute=0, second=0, microsecond=0)
    rng = random.Random(seed)
    drifts = random.Random(seed + 1_000_003)  # its own stream: drawn ahead of the units
    random_ = rng.random
    expo = rng.expovariate
    push, pop = heapq.heappush, heapq.heappop
    timedelta_ = timedelta

    specs = []
    for a in areas:
        cum, acc = [], 0.0
        for _, w in a.failures:
            acc += w
            cum.append(acc)
        index = {s: i for i, s in enumerate(a.steps)}
        ends = [int(e * 1_000_000) for e in a.step_ends()]  # millionths of a run
        specs.append((a, a.steps, [index[s] for s, _ in a.failures], cum,
                      [index[s] for s in a.checkpoints], ends))
    machines = [m for a in areas for m in a.machines]
    area_of = {m: i for i, a in enumerate(areas) for m in a.machines}
    machine_factor = {m: (0.8, 0.9, 1.0, 1.0, 1.1, 1.3)[int(random_() * 6)] for m in machines}
    dut_names = [d[0] for d in DUTTYPES]
    dut_cum = list(itertools.accumulate(d[1] for d in DUTTYPES))
    dut_info = {d[0]: (d[2], d[3]) for d in DUTTYPES}

    sags: dict[str, list] = {m: [] for m in machines}         # (start, end, factor)
    step_drifts: dict[str, list] = {m: [] for m in machines}  # (start, end, step index, failure chance)

    def draw_drifts(hour: int) -> None:
        at = hour * _HOUR
        for m in machines:
            if drifts.random() < SAG_CHANCE:
                s = at + int(drifts.random() * _HOUR)
                sags[m].append((s, s + int((0.75 + 0.75 * drifts.random()) * _HOUR), SAG_FACTOR))
            if drifts.random() < STEP_DRIFT_CHANCE:
                steps = areas[area_of[m]].steps
                s = at + int(drifts.random() * _HOUR)
                step_drifts[m].append((s, s + int((1.5 + 3.5 * drifts.random()) * _HOUR),
                                       int(drifts.random() * (len(steps) - 1)), 0.06 + 0.1 * drifts.random()))

    whole = int(records_per_pass)
    frac = records_per_pass - whole
    counts: dict[tuple[str, date], int] = {}
    seq = itertools.count()

    def enter(t0: int, day: date) -> None:
        """Push every record of one unit that enters at t0."""
        dut = dut_names[bisect_right(dut_cum, random_() * dut_cum[-1])]
        dut_factor, prefix = dut_info[dut]
        n = counts.get((dut, day))
        if n is None:
            n = serial_start(prefix, day) if serial_start else 0
        n += 1
        counts[(dut, day)] = n
        sernum = f"{prefix}{day:%y%m%d}{n:05d}"

        t = t0
        for area, steps, failing, cum, checks, ends in specs:
            if area.queue:
                t += int(expo(1.0 / area.queue) * 1_000_000) + 60_000_000
            machine = area.machines[int(random_() * len(area.machines))]
            run, last_failed, repair = 1, -1, False
            while True:
                run_us = int(area.duration * (0.8 + 0.45 * random_()) * 1_000_000)
                fail_at = -1
                if run == 1:
                    p = area.fail_rate * dut_factor * machine_factor[machine]
                    for s, e, f in sags[machine]:
                        if s <= t < e:
                            p *= f
                            break
                    if random_() < min(p, 0.9):
                        fail_at = failing[bisect_right(cum, random_() * cum[-1])]
                elif random_() >= (THIRD_RUN_PASS if run > 2 else REPAIR_RETEST_PASS if repair else NTF_RETEST_PASS):
                    fail_at = (last_failed if random_() < SAME_STEP_AGAIN
                               else failing[bisect_right(cum, random_() * cum[-1])])
                for s, e, i, q in step_drifts[machine]:
                    if s <= t < e and random_() < q and (fail_at < 0 or i < fail_at):
                        fail_at = i
                if fail_at >= 0:
                    at = t + run_us * ends[fail_at] // 1_000_000
                    push(heap, (at, next(seq), (sernum, area.name, machine, dut, steps[fail_at], "FAIL")))
                    last_failed = fail_at
                    if run == 1:
                        repair = random_() >= NTF_SHARE
                        wait = (expo(1 / 900.0) + 120.0) if not repair else (expo(1 / 7200.0) + 1200.0)
                    elif run == 2 and random_() < THIRD_RUN_SHARE:
                        wait = expo(1 / 10800.0) + 1800.0
                    else:
                        return  # scrapped: no further area
                    t = at + int(wait * 1_000_000)
                    if random_() < 0.5:
                        machine = area.machines[int(random_() * len(area.machines))]
                    run += 1
                    continue
                if every_step:
                    for j in range(len(steps)):
                        push(heap, (t + run_us * ends[j] // 1_000_000, next(seq),
                                    (sernum, area.name, machine, dut, steps[j], "PASS")))
                else:
                    k = whole + (1 if frac and random_() < frac else 0)
                    k = max(1, min(k, len(checks)))
                    for j, i in enumerate(checks[-k:], 1):
                        at = max(t, t + run_us * j // k - int(random_() * 2_000_000))
                        push(heap, (at, next(seq), (sernum, area.name, machine, dut, steps[i], "PASS")))
                t += run_us
                break

    heap: list = []
    drawn = 0
    jitter: dict[date, float] = {}
    for hour in itertools.count():
        while drawn <= hour + LOOKAHEAD_HOURS:
            draw_drifts(drawn)
            drawn += 1
        at = hour * _HOUR
        for m in machines:  # a unit entering from now on meets no drift that has ended
            if sags[m] and sags[m][0][1] <= at:
                sags[m] = [d for d in sags[m] if d[1] > at]
            if step_drifts[m] and step_drifts[m][0][1] <= at:
                step_drifts[m] = [d for d in step_drifts[m] if d[1] > at]
        clock = origin + timedelta_(hours=hour)
        day = clock.date()
        if day not in jitter:
            jitter[day] = 0.9 + 0.2 * random_()
        per_hour = rate * HOUR_WEIGHTS[clock.hour] * WEEKDAY_WEIGHTS[day.weekday()] * jitter[day]
        t0, end = at, at + _HOUR
        while per_hour > 0:
            t0 += int(expo(per_hour) * _HOUR)
            if t0 >= end:
                break
            # Nothing later can start before this unit's entry: what precedes it is final.
            while heap and heap[0][0] <= t0:
                t, _, r = pop(heap)
                yield (*r, origin + timedelta_(microseconds=t))
            enter(t0, day)
        while heap and heap[0][0] <= end:
            t, _, r = pop(heap)
            yield (*r, origin + timedelta_(microseconds=t))


# ----------------------------------------------------------------- history


def days_window(start: Optional[date], end: Optional[date], days: Optional[int]) -> tuple[date, date]:
    """The first and last day of a history from any two of start, end and days (default: the 30 days up to today)."""
    if end is None and start is None:
        end = date.today()
    if days is None and (start is None or end is None):
        days = 30
    if start is None:
        start = end - timedelta(days=days - 1)
    elif end is None:
        end = start + timedelta(days=days - 1)
    if end < start:
        raise ValueError("end date before start date")
    return start, end


def history(seed: int = 7, start: Optional[date] = None, end: Optional[date] = None,
            days: Optional[int] = None, units: int = 10_000, **shape) -> Iterator[Record]:
    """The line's records from `start` 00:00 until `end` 24:00 (dates, inclusive; by default the
    `days` days up to today), about `units` units entering; what comes after goes on in the
    iterator past the window (take it with `Cut`). `shape`: the keywords of `line`."""
    start, end = days_window(start, end, days)
    ndays = (end - start).days + 1
    return line(seed, datetime(start.year, start.month, start.day), units_per_hour(units, start, ndays), **shape)


def generate(
    seed: int = 7,
    start: Optional[date] = None,
    end: Optional[date] = None,
    days: Optional[int] = None,
    units: int = 10_000,
    records_per_pass: float = 2.0,
    areas: Sequence[Area] = AREAS,
    every_step: bool = False,
) -> Iterator[dict]:
    """The records of about `units` units entering the line from `start` 00:00 to `end` 24:00
    (dates, inclusive; by default the `days` days up to today), in time order, as dicts with
    the keys of COLUMNS. Records after the window (units still in the line) are left out."""
    start, end = days_window(start, end, days)
    stop = datetime(end.year, end.month, end.day) + timedelta(days=1)
    for r in history(seed, start, end, units=units, every_step=every_step,
                     records_per_pass=records_per_pass, areas=areas):
        if r[6] >= stop:
            return
        yield dict(zip(COLUMNS, r))


class Cut:
    """The records of a line up to a time (iterate), and the line after it (`rest`)."""

    def __init__(self, rows: Iterator[Record], until: datetime):
        self._rows = iter(rows)
        self._until = until
        self._next: Optional[Record] = None

    def __iter__(self) -> Iterator[Record]:
        for r in self._rows:
            if r[6] > self._until:
                self._next = r
                return
            yield r

    def rest(self) -> Iterator[Record]:
        if self._next is not None:
            yield self._next
        yield from self._rows


# -------------------------------------------------------------------- loader


def _as_engine(url_or_engine: Union[str, Engine, None]) -> Engine:
    if isinstance(url_or_engine, Engine):
        return url_or_engine
    return test_data.engine(url_or_engine)


def _tuples(rows: Iterable[Union[Mapping, Record]]) -> Iterator[Record]:
    for r in rows:
        if type(r) is tuple:
            yield r
        else:
            yield (r.get("sernum"), r.get("area"), r.get("machine"), r.get("duttype"),
                   r.get("step_name"), r.get("result"), r.get("created_at"))


def _batches(rows: Iterable, size: int) -> Iterator[list]:
    it = iter(rows)
    while batch := list(itertools.islice(it, size)):
        yield batch


def load(url_or_engine: Union[str, Engine, None], rows: Iterable[Union[Mapping, Record]],
         batch: int = 20_000, analyze: bool = True) -> int:
    """Append `rows` (mappings with the keys of COLUMNS, a missing key is null and others such
    as id are ignored; or tuples of their values) to test_data, creating the schema where it
    is missing, all in one transaction. Returns the number of rows.

    Each database takes them its fastest way (`_insert_path`). Table statistics are refreshed after.
    """
    eng = _as_engine(url_or_engine)
    test_data.create_schema(eng)
    n = _insert_path(eng)(eng, _tuples(rows), batch)
    if analyze:
        analyze_table(eng)
    return n


def _insert_path(eng: Engine) -> Callable[[Engine, Iterator[Record], int], int]:
    """How a database takes a bulk of records: PostgreSQL by COPY, MariaDB/MySQL by multi-row
    INSERT statements, SQLite by the driver's executemany, ClickHouse (no transactions) by column
    blocks of at least 100,000 rows, each given its ids; any other by Core inserts."""
    return {
        "postgresql": _load_postgresql,
        "mysql": _load_mysql,
        "mariadb": _load_mysql,
        "sqlite": _load_sqlite,
        "clickhouse": _load_clickhouse,
    }.get(eng.dialect.name, _load_core)


@contextmanager
def _raw_transaction(eng: Engine):
    """The driver's own connection, committed when the block ends and rolled back when it fails."""
    raw = eng.raw_connection()
    try:
        yield raw
        raw.commit()
    except BaseException:
        raw.rollback()
        raise
    finally:
        raw.close()


def _load_core(eng: Engine, rows: Iterator[Record], batch: int) -> int:
    n = 0
    stmt = insert(TestData.__table__)
    with eng.begin() as conn:
        for chunk in _batches((dict(zip(COLUMNS, t)) for t in rows), batch):
            conn.execute(stmt, chunk)
            n += len(chunk)
    return n


def _load_sqlite(eng: Engine, rows: Iterator[Record], batch: int) -> int:
    # The driver's executemany: a third faster than Core's, which builds a dict per row. The time
    # goes through the column type's own conversion, so it is stored as the model stores it.
    stamp = TestData.__table__.c.created_at.type.dialect_impl(eng.dialect).bind_processor(eng.dialect)
    stmt = f"INSERT INTO test_data ({', '.join(COLUMNS)}) VALUES ({', '.join('?' * len(COLUMNS))})"
    n = 0
    with _raw_transaction(eng) as raw:
        cur = raw.cursor()
        for chunk in _batches(((*t[:6], stamp(t[6])) for t in rows), batch):
            cur.executemany(stmt, chunk)
            n += len(chunk)
        cur.close()
    return n


def _load_postgresql(eng: Engine, rows: Iterator[Record], batch: int) -> int:
    n = 0
    with _raw_transaction(eng) as raw:
        cur = raw.cursor()
        with cur.copy(f"COPY test_data ({', '.join(COLUMNS)}) FROM STDIN") as copy:
            for t in rows:
                copy.write_row(t)
                n += 1
        cur.close()
    return n


def _load_mysql(eng: Engine, rows: Iterator[Record], batch: int) -> int:
    # Multi-row INSERT statements built here: the driver's executemany spends most of
    # its time turning each value into a literal in Python. Texts still go through the
    # driver's own escaping (cached: the same few areas, machines and steps repeat).
    head = f"INSERT INTO test_data ({', '.join(COLUMNS)}) VALUES "
    max_bytes = 4_000_000  # well under the server's default max_allowed_packet of 16 MB
    with _raw_transaction(eng) as raw:
        conn = raw.driver_connection
        escape = conn.string_literal
        encoding = conn.encoding
        cache: dict = {}

        def lit(v) -> str:
            if v is None:
                return "NULL"
            if isinstance(v, str):
                r = cache.get(v)
                if r is None:
                    r = escape(v.encode(encoding)).decode(encoding)
                    if len(cache) < 50_000:
                        cache[v] = r
                return r
            if isinstance(v, datetime) and v.tzinfo is None:
                return "'" + v.isoformat(" ") + "'"
            out = conn.literal(v)
            return out.decode(encoding) if isinstance(out, bytes) else str(out)

        n = 0
        cur = raw.cursor()
        parts: list = []
        size = 0
        for t in rows:
            part = "(" + ",".join([lit(v) for v in t]) + ")"
            parts.append(part)
            size += len(part) + 1
            if len(parts) >= batch or size >= max_bytes:
                cur.execute(head + ",".join(parts))
                n += len(parts)
                parts, size = [], 0
        if parts:
            cur.execute(head + ",".join(parts))
            n += len(parts)
        cur.close()
    return n


def _load_clickhouse(eng: Engine, rows: Iterator[Record], batch: int) -> int:
    # Column blocks through the driver: each INSERT becomes one part per shard, so the blocks are large,
    # and the Distributed table hands each shard its units before the INSERT returns (sync). Ids follow
    # the rows' order, so records of one second keep their order.
    raw = eng.raw_connection()
    try:
        client = raw.driver_connection.transport
        head = f"INSERT INTO {TestData.__tablename__} (id, {', '.join(COLUMNS)}) VALUES"
        n = 0
        for chunk in _batches(rows, max(batch, 100_000)):
            columns = [list(test_data.new_ids(len(chunk)))] + [list(c) for c in zip(*chunk)]
            client.execute(head, columns, columnar=True, settings={"insert_distributed_sync": 1})
            n += len(chunk)
        return n
    finally:
        raw.close()


def analyze_table(url_or_engine: Union[str, Engine, None] = None) -> None:
    """Refresh the planner's statistics (and PostgreSQL's visibility map for index-only scans)."""
    eng = _as_engine(url_or_engine)
    backend = eng.dialect.name
    if backend == "postgresql":
        with eng.connect().execution_options(isolation_level="AUTOCOMMIT") as conn:
            conn.execute(text("VACUUM ANALYZE test_data"))
    elif backend in ("mysql", "mariadb"):
        with eng.connect() as conn:
            conn.execute(text("ANALYZE TABLE test_data")).fetchall()
    elif backend == "sqlite":
        with eng.begin() as conn:
            conn.execute(text("ANALYZE"))
        with eng.connect() as conn:
            # fold the load's write-ahead log into the file and give its space back
            conn.exec_driver_sql("PRAGMA wal_checkpoint(TRUNCATE)").fetchall()


def reset(url_or_engine: Union[str, Engine, None] = None) -> Engine:
    """Drop and recreate the table and its indexes."""
    eng = _as_engine(url_or_engine)
    test_data.drop_schema(eng)
    test_data.create_schema(eng)
    return eng


def count(url_or_engine: Union[str, Engine, None] = None) -> int:
    """Rows in test_data (0 when the table does not exist yet)."""
    eng = _as_engine(url_or_engine)
    test_data.create_schema(eng)
    with eng.connect() as conn:
        return conn.execute(select(func.count()).select_from(TestData.__table__)).scalar_one()


# --------------------------------------------------------------- live writer

WARM_UP = timedelta(hours=6)  # how far back a line started beside older records begins
LIVE_BATCH = 500


@contextmanager
def _session():
    """A session of the host's model, handed out and finished with as a route does."""
    gen = TestData().get_db()
    db = next(gen)
    try:
        yield db
    finally:
        next(gen, None)


def write(rows: Sequence[Record]) -> None:
    """Append records through the host's model and session, as a station does: one small transaction."""
    with _session() as db:
        db.add_all([TestData(**dict(zip(COLUMNS, r))) for r in rows])
        db.commit()


def _serials_taken(prefix: str, day: date) -> int:
    """How many serial numbers of a product's day the table holds (the highest one's number)."""
    head = f"{prefix}{day:%y%m%d}"
    with _session() as db:
        top = db.query(func.max(TestData.sernum)).filter(TestData.sernum.like(head + "%")).scalar()
    tail = top[len(head):] if top else ""
    return int(tail) if tail.isdigit() else 0


def resumed(seed: int, rate: float, now: Optional[datetime] = None, **shape) -> Iterator[Record]:
    """A line that goes on beside the records the table holds: it starts at the newest of them
    (at most WARM_UP before now, so that the areas are busy by now) and takes new serial numbers."""
    now = now or datetime.now()
    with _session() as db:
        newest = db.query(func.max(TestData.created_at)).scalar()
    start = now - WARM_UP if newest is None else min(max(newest, now - WARM_UP), now)
    rows = line(seed, start, rate, serial_start=_serials_taken, **shape)
    return itertools.dropwhile(lambda r: r[6] <= start, rows)


def write_live(rows: Iterable[Record], *, clock: Callable[[], datetime] = datetime.now,
               sleep: Callable[[float], None] = time.sleep, alive: Callable[[], bool] = lambda: True,
               report: Callable[[str], None] = print) -> None:
    """Write each record of `rows` (in time order) once its time has come, until `alive()` is
    false. A write that fails keeps its records for the next try; the first failure of an
    outage and the recovery are reported, one line each."""
    rows = iter(rows)
    pending = next(rows, None)
    backlog: list = []
    failing = False
    while alive() and (pending is not None or backlog):
        now = clock()
        while pending is not None and pending[6] <= now and len(backlog) < LIVE_BATCH:
            backlog.append(pending)
            pending = next(rows, None)
        if backlog:
            try:
                write(backlog)
            except Exception as exc:  # the database is away: keep the records, try again shortly
                if not failing:
                    report(f"live line: writing failed ({cause(exc)}); trying again every 5 s")
                failing = True
                sleep(5.0)
                continue
            if failing:
                report("live line: writing again")
                failing = False
            backlog.clear()
            if pending is not None and pending[6] <= now:
                continue  # catching up
        if pending is not None:
            sleep(min(1.0, max(0.05, (pending[6] - clock()).total_seconds())))


def cause(exc: BaseException) -> str:
    """The driver's own message of a failure, on one line."""
    orig = getattr(exc, "orig", None) or exc
    lines = [s.strip() for s in str(orig).splitlines() if s.strip()]
    return f"{type(orig).__name__}: {lines[0] if lines else ''}".rstrip(": ")


def start_live(rows: Iterable[Record]) -> int:
    """Run write_live in a process of its own, forked from this one; returns its pid.

    A process, not a thread: the page's server keeps the interpreter to itself, and a forked
    server (gunicorn's workers) never shares a connection with it. It ends when this process does.
    """
    test_data.dispose()  # no pooled connection crosses the fork
    parent = os.getpid()
    sys.stdout.flush()
    pid = os.fork()
    if pid:
        return pid
    code = 0
    try:
        write_live(rows, alive=lambda: os.getppid() == parent,
                   report=lambda line: print(line, flush=True))
    except KeyboardInterrupt:
        pass
    except BaseException as exc:
        print(f"live line: stopped ({cause(exc)})", file=sys.stderr, flush=True)
        code = 1
    finally:
        os._exit(code)


# ----------------------------------------------------------------------- CLI


def _date(s: str) -> date:
    return date.fromisoformat(s)


def main(argv: Optional[Sequence[str]] = None) -> int:
    p = argparse.ArgumentParser(prog="python -m refhost.demo",
                                description="Create the schema and load seeded demo test records.")
    p.add_argument("--url", help="database URL (default: ORLITH_DATABASE_URL, else the SQLite file)")
    p.add_argument("--days", type=int, help="number of days (default 30)")
    p.add_argument("--start", type=_date, help="first day, YYYY-MM-DD")
    p.add_argument("--end", type=_date, help="last day, YYYY-MM-DD (default today)")
    p.add_argument("--units", type=int, default=125_000, help="units entering the line (default 125000)")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--every-step", action="store_true",
                   help="log every step of every run, as ./dev demo does (default: the compact shape)")
    p.add_argument("--records-per-pass", type=float, default=2.0,
                   help="records a passing run logs in the compact shape, on average (default 2)")
    p.add_argument("--batch", type=int, default=20_000)
    p.add_argument("--reset", action="store_true", help="drop and recreate the table first")
    a = p.parse_args(argv)

    url = test_data.normalize_url(a.url) if a.url else test_data.database_url()
    start, end = days_window(a.start, a.end, a.days)
    if dbs.ensure_database(url):
        print(f"created database {make_url(url).database}", flush=True)
    eng = test_data.engine(url)
    if a.reset:
        reset(eng)
    before = count(eng)
    print(f"{eng.url.render_as_string(hide_password=True)}: {before} records before; loading "
          f"{a.units} units {start} .. {end} (seed {a.seed})", flush=True)
    t = time.perf_counter()
    n = load(eng, generate(seed=a.seed, start=start, end=end, units=a.units, every_step=a.every_step,
                           records_per_pass=a.records_per_pass), batch=a.batch)
    print(f"loaded {n} records in {time.perf_counter() - t:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
