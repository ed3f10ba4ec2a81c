"""Which indexes the report queries want: times each query shape of the four
endpoints on the same demo data under several index sets, on one database.

    .venv/bin/python bench/host/index_bench.py sqlite|postgresql|mariadb [--units 125000]

Loads the demo (30 days, ~8 records per unit) into a fresh database without
secondary indexes, then for each index set (--sets NAME ... picks some; "model"
is the model's own): builds it (timed), refreshes the
statistics, runs every query 3 times after one warm-up and prints the best time of the
whole fetch through the driver, the best execution time inside the server
(PostgreSQL, MariaDB) and the plan's access path. The database is dropped at the end.
"""
from __future__ import annotations

import argparse
import sys
import time
from datetime import date, datetime
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "host"))

from sqlalchemy import text  # noqa: E402

from orlith.models.dutlab import test_data  # noqa: E402
from orlith.models.dutlab.test_data import TestData  # noqa: E402
from refhost import dbs, demo  # noqa: E402

END = date(2026, 12, 22)
MONTH = (datetime(2026, 11, 23), datetime(2026, 12, 22, 23, 59, 59))
DAY = (datetime(2026, 12, 10, 8, 0), datetime(2026, 12, 11, 8, 0))
WEEK = (datetime(2026, 12, 7), datetime(2026, 12, 13, 23, 59, 59))

COLS4 = "created_at, sernum, area, result"
ALL = "id, sernum, area, machine, duttype, step_name, result, created_at"
WIN = "created_at >= :s AND created_at <= :e"
DEFECT = ("SELECT area, step_name, count(id) AS count FROM test_data WHERE {w} AND result = 'FAIL' "
          "AND step_name IS NOT NULL GROUP BY area, step_name ORDER BY area, count(id) DESC")

QUERIES = [
    ("overall 30d, 4 columns", f"SELECT {COLS4} FROM test_data WHERE {WIN} ORDER BY created_at", MONTH),
    ("overall 30d, whole rows", f"SELECT {ALL} FROM test_data WHERE {WIN} ORDER BY created_at", MONTH),
    ("hourly 24h, 4 columns", f"SELECT {COLS4} FROM test_data WHERE {WIN} ORDER BY created_at", DAY),
    ("hourly 24h, whole rows", f"SELECT {ALL} FROM test_data WHERE {WIN} ORDER BY created_at", DAY),
    ("overall 7d area IN (ICT,FCT)",
     f"SELECT {COLS4} FROM test_data WHERE {WIN} AND area IN ('ICT', 'FCT') ORDER BY created_at", WEEK),
    ("overall 7d area=PACK duttype LIKE",
     f"SELECT {COLS4} FROM test_data WHERE {WIN} AND duttype LIKE '%QM%' AND area IN ('PACK', 'X') "
     "ORDER BY created_at", WEEK),
    ("overall 7d duttype IN (2 types)",
     f"SELECT {COLS4} FROM test_data WHERE {WIN} AND duttype IN ('NX-410', 'QM-7') ORDER BY created_at", WEEK),
    ("overall 7d machine IN (2 machines)",
     f"SELECT {COLS4} FROM test_data WHERE {WIN} AND machine IN ('FCT-01', 'FCT-02') ORDER BY created_at",
     WEEK),
    ("hourly 24h machine LIKE",
     f"SELECT {COLS4} FROM test_data WHERE {WIN} AND machine LIKE '%ICT-0%' ORDER BY created_at", DAY),
    ("defect 30d", DEFECT.format(w=WIN), MONTH),
    ("defect 7d machine IN (2 machines)",
     DEFECT.format(w=WIN + " AND machine IN ('FCT-01', 'FCT-02')"), WEEK),
    ("defect 24h", DEFECT.format(w=WIN), DAY),
    ("options 30d (3 queries)", None, MONTH),
    ("options 24h (3 queries)", None, DAY),
]
OPTION_SQL = [f"SELECT DISTINCT {c} FROM test_data WHERE {WIN} AND {c} IS NOT NULL"
              for c in ("duttype", "machine", "area")]

COVER = [("created_at", "area", "sernum", "result"), ("result", "created_at", "area", "step_name")]
OPTIONS = [("duttype", "created_at"), ("machine", "created_at")]
WIDE = [("created_at", "area", "duttype", "machine", "sernum", "result"), COVER[1]]
INDEX_SETS = {
    "none": [],
    "created_at": [("created_at",)],
    "created_at + result,created_at": [("created_at",), ("result", "created_at")],
    "created_at + area,created_at + result,created_at":
        [("created_at",), ("area", "created_at"), ("result", "created_at")],
    "cover": COVER,
    "cover + duttype,machine": COVER + OPTIONS,
    "cover + duttype,machine,area": COVER + OPTIONS + [("area", "created_at")],
    "model": [tuple(c.name for c in ix.columns) for ix in TestData.__table__.indexes],
    "wide": WIDE,
    "wide + duttype,machine": WIDE + OPTIONS,
    "cover' + duttype,machine,area":
        [COVER[0], ("result", "area", "step_name", "created_at")] + OPTIONS + [("area", "created_at")],
}


def plan(conn, backend, sql, params):
    if backend == "postgresql":
        rows = conn.execute(text("EXPLAIN " + sql), params).scalars().all()
        return " | ".join(r.strip() for r in rows if any(k in r for k in ("Scan", "Sort", "Aggregate")))[:160]
    if backend == "sqlite":
        rows = conn.execute(text("EXPLAIN QUERY PLAN " + sql), params).fetchall()
        return " | ".join(r[-1] for r in rows)[:160]
    rows = conn.execute(text("EXPLAIN " + sql), params).mappings().all()
    return " | ".join(f"{r['type']} key={r['key']} {r['Extra'] or ''}" for r in rows)[:160]


def run(conn, sql, params):
    if sql is None:
        for q in OPTION_SQL:
            conn.execute(text(q), params).fetchall()
        return
    conn.execute(text(sql), params).fetchall()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind")
    p.add_argument("--units", type=int, default=125_000)
    p.add_argument("--sets", nargs="*")
    a = p.parse_args()
    url = dbs.create_database(a.kind)
    try:
        eng = test_data.engine(url)
        backend = eng.dialect.name
        table = TestData.__table__
        # table without secondary indexes
        from sqlalchemy.schema import CreateTable
        with eng.begin() as conn:
            conn.execute(CreateTable(table))
        t = time.perf_counter()
        n = demo.load(eng, demo.generate(seed=7, end=END, days=30, units=a.units))
        for ix in table.indexes:  # the loader made the model's own
            ix.drop(eng, checkfirst=True)
        print(f"{backend}: {n} rows loaded in {time.perf_counter() - t:.1f} s; no secondary indexes")
        for name, cols_list in INDEX_SETS.items():
            if a.sets and name.split(":")[0] not in a.sets and name not in a.sets:
                continue
            names = []
            t = time.perf_counter()
            with eng.begin() as conn:
                for i, cols in enumerate(cols_list):
                    ix = f"ix_bench_{i}"
                    conn.execute(text(f"CREATE INDEX {ix} ON test_data ({', '.join(cols)})"))
                    names.append(ix)
            build = time.perf_counter() - t
            demo.analyze_table(eng)
            print(f"\n== {name}  (build {build:.1f} s)")
            with eng.connect() as conn:
                for label, sql, (s, e) in QUERIES:
                    params = {"s": s, "e": e}
                    run(conn, sql, params)
                    best = min(_timed(conn, sql, params) for _ in range(3))
                    how = plan(conn, backend, sql or OPTION_SQL[0], params)
                    srv = server_ms(conn, backend, sql, params)
                    srv = f"{srv:8.1f}" if srv is not None else "       -"
                    print(f"  {label:36s} {best * 1000:8.1f} ms  server {srv} ms   {how}")
                conn.rollback()
            with eng.begin() as conn:
                for ix in names:
                    conn.execute(text(f"DROP INDEX {ix} ON test_data" if backend in ("mysql", "mariadb")
                                      else f"DROP INDEX {ix}"))
    finally:
        dbs.drop_database(url)


def server_ms(conn, backend, sql, params):
    """Execution time inside the server (no transfer, no Python), best of 3."""
    sqls = OPTION_SQL if sql is None else [sql]
    if backend == "postgresql":
        def once():
            total = 0.0
            for q in sqls:
                out = conn.execute(text("EXPLAIN (ANALYZE, TIMING OFF) " + q), params).scalars().all()
                total += float(next(r for r in out if r.startswith("Execution Time")).split()[2])
            return total
    elif backend in ("mysql", "mariadb"):
        import json

        def once():
            total = 0.0
            for q in sqls:
                out = conn.execute(text("ANALYZE FORMAT=JSON " + q), params).scalar_one()
                total += json.loads(out)["query_block"]["r_total_time_ms"]
            return total
    else:
        return None
    return min(once() for _ in range(3))


def _timed(conn, sql, params):
    t = time.perf_counter()
    run(conn, sql, params)
    return time.perf_counter() - t


if __name__ == "__main__":
    main()
