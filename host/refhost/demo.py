"""Seeded demo data: the test records of a small production line, and a fast loader.

Units of several product types enter the line over the chosen days and pass the
areas ICT, FCT, BURN-IN and PACK in that order, on one of the area's machines.
Each test run of a unit in an area is logged as step verdicts:

- a passing run logs `records_per_pass` PASS records (on average, at most the
  area's check points; the last is the area's final step, earlier ones check points);
- a failing run aborts and logs one FAIL record naming the step that failed.
  A few steps per area cause most failures (Pareto), some product types and
  machines fail more than others, and every machine has an occasional bad spell.

A failed unit is retested, on the same or another machine: false failures mostly
pass at once, real defects go to repair first. Units that fail twice are either
repaired once more or scrapped; a scrapped unit goes no further. With the defaults
a (unit, area) pair has about 2 records, so 125,000 units over 30 days give about
1,000,000 records. Records come in time order; start times follow the shifts of a
three-shift line with breaks, and weekends run lighter. Times carry microseconds.

    python -m refhost.demo --url URL --days 30 --units 125000 --seed 7 [--end 2026-12-22] [--reset]

(a server database that does not exist yet is created first, in UTF-8 / utf8mb4)

(run from host/, or with host/ on PYTHONPATH; `python host/refhost/demo.py ...` works too)
"""
from __future__ import annotations

import argparse
from contextlib import contextmanager
import heapq
import random
import sys
import time
from bisect import bisect_right
from dataclasses import dataclass
from datetime import date, datetime, timedelta
from pathlib import Path
from typing import Iterable, Iterator, Mapping, Optional, Sequence, Union

if __package__ in (None, ""):  # run as a file
    sys.path.insert(0, str(Path(__file__).resolve().parents[1]))

from sqlalchemy import func, insert, select, text
from sqlalchemy.engine import Engine, make_url

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs

COLUMNS = ("sernum", "area", "machine", "duttype", "step_name", "result", "created_at")
_COLUMN_SET = frozenset(COLUMNS)


# ------------------------------------------------------------------ the line


@dataclass(frozen=True)
class Area:
    name: str
    machines: tuple[str, ...]
    checkpoints: tuple[str, ...]          # logged by a passing run, final step last
    failures: tuple[tuple[str, float], ...]  # failing step and its weight
    fail_rate: float                      # first-run failure probability, average product
    duration: float                       # seconds of one run
    queue: float                          # mean wait before the area, seconds


AREAS: tuple[Area, ...] = (
    Area(
        "ICT",
        ("ICT-01", "ICT-02", "ICT-03"),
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
        ("THERMAL_CYCLE", "BURN_IN_4H"),
        (
            ("MEM_STRESS", 28), ("THERMAL_CYCLE", 14), ("CPU_STRESS", 9), ("FAN_SPEED", 6),
            ("CURRENT_IDLE", 4), ("POWER_ON", 2), ("高温老化电流", 2),
        ),
        0.02, 4 * 3600.0, 2700.0,
    ),
    Area(
        "PACK",
        ("PACK-01", "PACK-02"),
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


# ----------------------------------------------------------------- generator


def _window(start: Optional[date], end: Optional[date], days: Optional[int]) -> tuple[date, date]:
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


def generate(
    seed: int = 7,
    start: Optional[date] = None,
    end: Optional[date] = None,
    days: Optional[int] = None,
    units: int = 10_000,
    records_per_pass: float = 2.0,
    areas: Sequence[Area] = AREAS,
) -> Iterator[dict]:
    """Records of `units` units entering the line from `start` 00:00 to `end` 24:00
    (dates, inclusive; by default the `days` days up to today), in time order.

    Each record is a dict with the keys of COLUMNS. Records that would fall after
    the window (units still in the line at its end) are left out. The same
    arguments give the same records.
    """
    start, end = _window(start, end, days)
    ndays = (end - start).days + 1
    rng = random.Random(seed)
    origin = datetime(start.year, start.month, start.day)
    horizon_us = ndays * 86_400_000_000

    # Per-area tables, prepared once.
    area_specs = []
    for a in areas:
        steps = [s for s, _ in a.failures]
        cum = []
        acc = 0.0
        for _, w in a.failures:
            acc += w
            cum.append(acc)
        area_specs.append((a, steps, cum))

    # Machine quality and bad spells (a few hours of four times the failures).
    machine_factor: dict[str, float] = {}
    spells: dict[str, list[tuple[int, int]]] = {}
    for a in areas:
        for m in a.machines:
            machine_factor[m] = rng.choice((0.8, 0.9, 1.0, 1.0, 1.1, 1.3))
            lst = []
            for _ in range(max(1, ndays // 10)):
                if rng.random() < 0.7:
                    s = rng.randrange(horizon_us)
                    lst.append((s, s + int(rng.uniform(2, 8) * 3_600_000_000)))
            spells[m] = lst

    # Entry times at the first area, sorted.
    day_w = [WEEKDAY_WEIGHTS[(start + timedelta(d)).weekday()] * rng.uniform(0.9, 1.1)
             for d in range(ndays)]
    day_of = rng.choices(range(ndays), weights=day_w, k=units)
    hour_of = rng.choices(range(24), weights=HOUR_WEIGHTS, k=units)
    entries = sorted(
        d * 86_400_000_000 + h * 3_600_000_000 + int(rng.random() * 3_600_000_000)
        for d, h in zip(day_of, hour_of)
    )

    dut_names = [d[0] for d in DUTTYPES]
    dut_w = [d[1] for d in DUTTYPES]
    dut_info = {d[0]: (d[2], d[3]) for d in DUTTYPES}
    duts = rng.choices(dut_names, weights=dut_w, k=units)
    serial_count: dict[tuple[str, int], int] = {}

    whole = int(records_per_pass)
    frac = records_per_pass - whole
    random_ = rng.random
    expo = rng.expovariate

    def fail_prob(area: Area, machine: str, t_us: int, dut_factor: float) -> float:
        p = area.fail_rate * dut_factor * machine_factor[machine]
        for s, e in spells[machine]:
            if s <= t_us < e:
                p *= 4.0
                break
        return min(p, 0.9)

    def pick_step(steps, cum) -> str:
        return steps[bisect_right(cum, random_() * cum[-1])]

    heap: list = []
    seq = 0
    push = heapq.heappush
    pop = heapq.heappop
    timedelta_ = timedelta

    for i, t0 in enumerate(entries):
        dut = duts[i]
        dut_factor, prefix = dut_info[dut]
        day = t0 // 86_400_000_000
        n = serial_count.get((dut, day), 0) + 1
        serial_count[(dut, day)] = n
        sernum = f"{prefix}{(start + timedelta_(days=day)).strftime('%y%m%d')}{n:05d}"

        t = t0
        scrapped = False
        for area, steps, cum in area_specs:
            if scrapped or t >= horizon_us:
                break
            if area.queue:
                t += int(expo(1.0 / area.queue) * 1_000_000) + 60_000_000
            machine = area.machines[int(random_() * len(area.machines))]
            run = 1
            last_failed_step = None
            repair = False
            while True:
                run_us = int(area.duration * rng.uniform(0.8, 1.25) * 1_000_000)
                if run == 1:
                    failed = random_() < fail_prob(area, machine, t, dut_factor)
                elif run == 2:
                    failed = random_() >= (REPAIR_RETEST_PASS if repair else NTF_RETEST_PASS)
                else:
                    failed = random_() >= THIRD_RUN_PASS
                if failed:
                    if last_failed_step is not None and random_() < SAME_STEP_AGAIN:
                        step = last_failed_step
                    else:
                        step = pick_step(steps, cum)
                    at = t + int(run_us * (0.2 + 0.8 * random_()))
                    if at < horizon_us:
                        seq += 1
                        push(heap, (at, seq, (sernum, area.name, machine, dut, step, "FAIL")))
                    last_failed_step = step
                    if run == 1:
                        repair = random_() >= NTF_SHARE
                        wait = (expo(1 / 900.0) + 120.0) if not repair else (expo(1 / 7200.0) + 1200.0)
                    elif run == 2 and random_() < THIRD_RUN_SHARE:
                        wait = expo(1 / 10800.0) + 1800.0
                    else:
                        scrapped = True
                        break
                    t = at + int(wait * 1_000_000)
                    if random_() < 0.5:
                        machine = area.machines[int(random_() * len(area.machines))]
                    run += 1
                    continue
                # passing run: its check points, the final step at the end
                k = whole + (1 if frac and random_() < frac else 0)
                k = max(1, min(k, len(area.checkpoints)))
                names = area.checkpoints[-k:]
                for j, step in enumerate(names, 1):
                    at = max(t, t + run_us * j // k - int(random_() * 2_000_000))
                    if at < horizon_us:
                        seq += 1
                        push(heap, (at, seq, (sernum, area.name, machine, dut, step, "PASS")))
                t += run_us
                break

        # Nothing later can start before this unit's entry: flush what precedes it.
        while heap and heap[0][0] <= t0:
            at, _, r = pop(heap)
            yield _row(r, origin + timedelta_(microseconds=at))
    while heap:
        at, _, r = pop(heap)
        yield _row(r, origin + timedelta_(microseconds=at))


def _row(r: tuple, created_at: datetime) -> dict:
    return {
        "sernum": r[0], "area": r[1], "machine": r[2], "duttype": r[3],
        "step_name": r[4], "result": r[5], "created_at": created_at,
    }


# -------------------------------------------------------------------- loader


def _batches(rows: Iterable[Mapping], size: int) -> Iterator[list]:
    batch = []
    for r in rows:
        batch.append(r)
        if len(batch) >= size:
            yield batch
            batch = []
    if batch:
        yield batch


def _as_engine(url_or_engine: Union[str, Engine, None]) -> Engine:
    if isinstance(url_or_engine, Engine):
        return url_or_engine
    return test_data.engine(url_or_engine)


def load(url_or_engine: Union[str, Engine, None], rows: Iterable[Mapping],
         batch: int = 20_000, analyze: bool = True) -> int:
    """Append `rows` (mappings with the keys of COLUMNS; a missing key is null, other
    keys such as id are ignored) to
    test_data, creating the schema where it is missing. Returns the number of rows.

    PostgreSQL takes them by COPY, MariaDB/MySQL by multi-row INSERT statements of
    up to `batch` rows, SQLite by executemany in batches; all in one transaction. Table statistics are refreshed after.
    ClickHouse (no transactions) takes column blocks of at least 100,000 rows, each given its ids.
    """
    eng = _as_engine(url_or_engine)
    test_data.create_schema(eng)
    backend = eng.dialect.name
    if backend == "postgresql":
        n = _load_postgresql(eng, rows)
    elif backend in ("mysql", "mariadb"):
        n = _load_mysql(eng, rows, batch)
    elif backend == "clickhouse":
        n = _load_clickhouse(eng, rows, max(batch, 100_000))
    else:
        n = _load_generic(eng, rows, batch)
    if analyze:
        analyze_table(eng)
    return n


def _tuples(rows: Iterable[Mapping]) -> Iterator[tuple]:
    for r in rows:
        yield (r.get("sernum"), r.get("area"), r.get("machine"), r.get("duttype"),
               r.get("step_name"), r.get("result"), r.get("created_at"))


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


def _load_generic(eng: Engine, rows: Iterable[Mapping], batch: int) -> int:
    n = 0
    stmt = insert(TestData.__table__)
    with eng.begin() as conn:
        for chunk in _batches((r if r.keys() == _COLUMN_SET else {c: r.get(c) for c in COLUMNS}
                               for r in rows), batch):
            conn.execute(stmt, chunk)
            n += len(chunk)
    return n


def _load_postgresql(eng: Engine, rows: Iterable[Mapping]) -> int:
    n = 0
    with _raw_transaction(eng) as raw:
        cur = raw.cursor()
        with cur.copy(f"COPY test_data ({', '.join(COLUMNS)}) FROM STDIN") as copy:
            for t in _tuples(rows):
                copy.write_row(t)
                n += 1
        cur.close()
    return n


def _load_mysql(eng: Engine, rows: Iterable[Mapping], batch: int) -> int:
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
        for t in _tuples(rows):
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


def _load_clickhouse(eng: Engine, rows: Iterable[Mapping], batch: int) -> int:
    # Column blocks through the driver: each INSERT becomes one part per shard, so the blocks are large,
    # and the Distributed table hands each shard its units before the INSERT returns (sync). Ids follow
    # the rows' order, so records of one second keep their order.
    raw = eng.raw_connection()
    try:
        client = raw.driver_connection.transport
        head = f"INSERT INTO {TestData.__tablename__} (id, {', '.join(COLUMNS)}) VALUES"
        n = 0
        for chunk in _batches(_tuples(rows), batch):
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
    p.add_argument("--records-per-pass", type=float, default=2.0,
                   help="records a passing run logs, on average (default 2)")
    p.add_argument("--batch", type=int, default=20_000)
    p.add_argument("--reset", action="store_true", help="drop and recreate the table first")
    a = p.parse_args(argv)

    url = test_data.normalize_url(a.url) if a.url else test_data.database_url()
    start, end = _window(a.start, a.end, a.days)
    if dbs.ensure_database(url):
        print(f"created database {make_url(url).database}", flush=True)
    eng = test_data.engine(url)
    if a.reset:
        reset(eng)
    before = count(eng)
    print(f"{eng.url.render_as_string(hide_password=True)}: {before} records before; loading "
          f"{a.units} units {start} .. {end} (seed {a.seed})", flush=True)
    t = time.perf_counter()
    n = load(eng, generate(seed=a.seed, start=start, end=end, units=a.units,
                           records_per_pass=a.records_per_pass), batch=a.batch)
    print(f"loaded {n} records in {time.perf_counter() - t:.1f} s", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
