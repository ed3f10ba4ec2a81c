"""How long the demo loader takes for the benchmark's data set on each database.

    .venv/bin/python bench/host/load_bench.py [sqlite postgresql mariadb] [--units 125000] [--days 30] [--every-step]

(--every-step --units 40000: the history ./dev demo loads)

Per database, in a fresh database with the model's schema (indexes included):
generating the records into a list, loading that list, refreshing the statistics,
and then, in a second fresh database, the command's way: generating while loading.
"""
from __future__ import annotations

import argparse
import sys
import time
from datetime import date
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "host"))

from refhost import dbs, demo  # noqa: E402

END = date(2026, 12, 22)


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("kinds", nargs="*", default=list(dbs.KINDS))
    p.add_argument("--units", type=int, default=125_000)
    p.add_argument("--days", type=int, default=30)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--every-step", action="store_true", help="the demo's shape: every step of a passing run")
    a = p.parse_args()

    def rows():
        return demo.generate(seed=a.seed, end=END, days=a.days, units=a.units, every_step=a.every_step)

    t = time.perf_counter()
    data = list(rows())
    gen = time.perf_counter() - t
    print(f"{len(data)} records, {a.units} units, {a.days} days: generated in {gen:.1f} s", flush=True)
    for kind in a.kinds:
        url = dbs.create_schema(dbs.create_database(kind))
        try:
            t = time.perf_counter()
            n = demo.load(url, data, analyze=False)
            load = time.perf_counter() - t
            t = time.perf_counter()
            demo.analyze_table(url)
            stats = time.perf_counter() - t
        finally:
            dbs.drop_database(url)
        url = dbs.create_schema(dbs.create_database(kind))
        try:
            t = time.perf_counter()
            demo.load(url, rows())
            whole = time.perf_counter() - t
        finally:
            dbs.drop_database(url)
        print(f"{kind:10s} load {n} records {load:5.1f} s ({n / load:,.0f}/s), statistics {stats:4.1f} s; "
              f"generate+load+statistics as the command does {whole:5.1f} s", flush=True)


if __name__ == "__main__":
    main()
