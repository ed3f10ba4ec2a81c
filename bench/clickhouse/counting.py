"""A month of a busy line through the module's routes on PostgreSQL, on one ClickHouse server and on the
two-shard cluster, side by side.

    ./dev bench clickhouse/counting [--units 1250000] [--cores 3] [--rounds 3]

The same seeded demo month (about 8 records per unit: --units 1250000 gives about 10 M records) is
written once to a CSV file and loaded from it into each of:
- PostgreSQL 15 with the reference schema: a server of this benchmark's own (initdb under var/, on a
  loopback port), pinned to 2 x --cores cores;
- one ClickHouse server: shard 1 alone, its own MergeTree table, on --cores cores;
- the cluster: both shards, the Distributed table, --cores cores each (the same cores per shard, the
  same cores in all as PostgreSQL);
- and, for comparison, the cluster's records read through a Distributed table sharded by rand(): the
  module then lets the server merge the per-unit stage.
Each server is pinned with taskset for the whole run (the shards, found by their ports, get their
affinity back at the end); this process runs on cores of its own. max_threads is --cores on
ClickHouse (in the URL). Load times are COPY plus indexes and VACUUM ANALYZE on PostgreSQL and the CSV
insert on ClickHouse. Then every route of the module is timed on each, through the app, rounds
interleaved; the figures are the best of --rounds. The ratios are the goals': two shards against
PostgreSQL, two shards against one server, every route on the cluster against its /overall. Last, four
/overall requests at once on the cluster, against one alone.
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
import time
from datetime import date, datetime

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "host"), str(ROOT)]

from sqlalchemy import create_engine, text  # noqa: E402
from sqlalchemy.pool import NullPool  # noqa: E402

from orlith.models.dutlab import test_data  # noqa: E402
from refhost import cluster, demo  # noqa: E402
from tests.clickhouse import kit  # noqa: E402

DATA = ROOT / "bench" / "data"
PG_DIR = ROOT / "var" / "bench-postgresql"
PG_PORT = 19432
PG_BIN = pathlib.Path("/usr/lib/postgresql/15/bin")
START, END = date(2026, 11, 1), date(2026, 11, 30)
DB = "orlith_bench_month"  # _one: one server's table on shard 1; _two: the cluster's


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


# ------------------------------------------------------------------ the data


def csv_file(units: int) -> pathlib.Path:
    path = DATA / f"clickhouse_month_{units}.csv"
    if path.exists():
        return path
    DATA.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".tmp")
    t = time.perf_counter()
    n = 0
    with open(tmp, "w", newline="") as f:
        w = csv.writer(f)
        rows = demo.generate(seed=7, start=START, end=END, units=units)
        for r, i in zip(rows, range(1, 1 << 62)):
            # Whole seconds, as ClickHouse 18.16 keeps them; the same records everywhere.
            w.writerow((i, r["sernum"], r["area"], r["machine"], r["duttype"], r["step_name"], r["result"],
                        r["created_at"].replace(microsecond=0).isoformat(" ")))
            n += 1
    tmp.rename(path)
    print(f"generated {n} records in {time.perf_counter() - t:.0f} s: {path}", flush=True)
    return path


# ---------------------------------------------------------------- PostgreSQL


def pg_start(cores: str) -> str:
    """A PostgreSQL of this benchmark's own, every process on `cores`."""
    url = f"postgresql+psycopg://postgres@127.0.0.1:{PG_PORT}/postgres"
    ctl = ["runuser", "-u", "postgres", "--", str(PG_BIN / "pg_ctl"), "-D", str(PG_DIR), "-w", "-l",
           str(PG_DIR / "log")]
    if not (PG_DIR / "PG_VERSION").exists():
        PG_DIR.mkdir(parents=True, exist_ok=True)
        shutil.chown(PG_DIR, "postgres", "postgres")
        sh("runuser", "-u", "postgres", "--", str(PG_BIN / "initdb"), "-D", str(PG_DIR), "-U", "postgres",
           "-A", "trust", "-E", "UTF8", stdout=subprocess.DEVNULL)
    if subprocess.run(ctl + ["status"], stdout=subprocess.DEVNULL).returncode == 0:
        sh(*ctl, "stop", "-m", "fast", stdout=subprocess.DEVNULL)
    n = len(cores.split(","))
    opts = (f"-p {PG_PORT} -k /tmp -c listen_addresses=127.0.0.1 -c shared_buffers=2GB -c work_mem=64MB "
            f"-c jit=off -c max_worker_processes={n + 4} -c max_parallel_workers={n} "
            f"-c max_parallel_workers_per_gather={n} -c max_wal_size=4GB")
    sh("taskset", "-c", cores, *ctl, "-o", opts, "start", stdout=subprocess.DEVNULL)
    return url


def pg_stop() -> None:
    subprocess.run(["runuser", "-u", "postgres", "--", str(PG_BIN / "pg_ctl"), "-D", str(PG_DIR), "stop",
                    "-m", "fast"], stdout=subprocess.DEVNULL)


def pg_load(server: str, path: pathlib.Path) -> tuple[str, float]:
    admin = create_engine(server, poolclass=NullPool, isolation_level="AUTOCOMMIT")
    with admin.connect() as conn:
        conn.execute(text(f"DROP DATABASE IF EXISTS {DB}"))
        conn.execute(text(f"CREATE DATABASE {DB}"))
    admin.dispose()
    url = server.rsplit("/", 1)[0] + "/" + DB
    eng = create_engine(url, poolclass=NullPool)
    test_data.TestData.__table__.create(eng)  # indexes after the COPY, as a bulk load would
    t = time.perf_counter()
    raw = eng.raw_connection()
    with raw.cursor() as cur, open(path, "rb") as f:
        with cur.copy(f"COPY test_data (id, {', '.join(demo.COLUMNS)}) FROM STDIN WITH (FORMAT csv)") as copy:
            while chunk := f.read(1 << 20):
                copy.write(chunk)
    raw.commit()
    raw.close()
    for ix in test_data.TestData.__table__.indexes:
        ix.create(eng, checkfirst=True)
    with eng.connect().execution_options(isolation_level="AUTOCOMMIT") as conn:
        conn.execute(text("VACUUM ANALYZE test_data"))
    eng.dispose()
    return url, time.perf_counter() - t


# ---------------------------------------------------------------- ClickHouse


def pin_shards(cores: list[str]) -> dict:
    """Every thread of each shard's server on its cores; returns the affinities to give back."""
    before = {}
    for shard, c in zip(cluster.SHARDS, cores):
        pid = kit.server_on(shard.tcp_port).pid
        before[pid] = subprocess.run(["taskset", "-p", "-c", str(pid)], capture_output=True,
                                     text=True).stdout.rsplit(":", 1)[1].strip()
        sh("taskset", "-a", "-p", "-c", c, str(pid), stdout=subprocess.DEVNULL)
    return before


def ch_load(path: pathlib.Path, db: str, cluster_name: str) -> float:
    """The tables of `db` (one server's MergeTree without a cluster, else the cluster's), then the CSV
    into test_data through shard 1."""
    url = cluster.SHARDS[0].url + "/" + db
    for u in test_data.clickhouse_shards(url, cluster.CLUSTER):
        eng = create_engine(u.set(database="default"), poolclass=NullPool)
        with eng.connect() as conn:
            conn.execute(text(f"DROP DATABASE IF EXISTS {db}"))
        eng.dispose()
    test_data.create_clickhouse_schema(create_engine(url, poolclass=NullPool), cluster_name)
    t = time.perf_counter()
    with open(path, "rb") as f:
        sh("clickhouse-client", "--port", str(cluster.SHARDS[0].tcp_port), "--database", db,
           "--insert_distributed_sync=1", "--query",
           f"INSERT INTO test_data (id, {', '.join(demo.COLUMNS)}) FORMAT CSV", stdin=f)
    return time.perf_counter() - t


def ch_size(db: str) -> int:
    total = 0
    for s in cluster.SHARDS:
        eng = create_engine(s.url + "/default", poolclass=NullPool)
        with eng.connect() as conn:
            total += conn.execute(text("SELECT sum(bytes_on_disk) FROM system.parts WHERE active AND "
                                       "database = :d"), {"d": db}).scalar() or 0
        eng.dispose()
    return total


def pg_size(url: str) -> int:
    eng = create_engine(url, poolclass=NullPool)
    with eng.connect() as conn:
        n = conn.execute(text("SELECT pg_total_relation_size('test_data')")).scalar()
    eng.dispose()
    return n


# -------------------------------------------------------------------- timing


def window():
    return datetime(START.year, START.month, START.day), datetime(END.year, END.month, END.day, 23, 59, 59)


def bodies() -> dict:
    lo, hi = window()
    month = {"start_time": str(lo), "end_time": str(hi)}
    return {
        "/overall": {**month, "time_unit": "day"},
        "/hourly": {"end_time": str(hi)},
        "/options": month,
        "/defect": month,
        "/pareto": month,
        "/stations": month,
        "/retest": {**month, "time_unit": "week"},
        "/units": {**month, "time_unit": "day", "label": "2026-11-16", "verdict": "fail", "limit": 50},
    }


def timed(fn) -> float:
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def route_runner(url: str):
    """The module's routes through the reference host's app, on the database of `url`."""
    from refhost.app import create_app
    client = create_app().test_client()

    def run(route, body):
        test_data.configure(url)
        r = client.post("/api/data_visual" + route, json=body)
        assert r.status_code == 200, r.get_data(as_text=True)[:300]
        return r.get_json()["data"]
    return run


def merged_view(db: str, of: str) -> None:
    """`db`.test_data on both shards: the shards' tables of `of` through a Distributed table sharded by
    rand(), so that the module does not count on a unit's records being on one shard."""
    for u in test_data.clickhouse_shards(cluster.SHARDS[0].url + "/default", cluster.CLUSTER):
        eng = create_engine(u, poolclass=NullPool)
        with eng.connect() as conn:
            conn.execute(text(f"DROP DATABASE IF EXISTS {db}"))
            conn.execute(text(f"CREATE DATABASE {db}"))
            conn.execute(text(f"CREATE TABLE {db}.test_data AS {of}.test_data_local "
                              f"ENGINE = Distributed({cluster.CLUSTER}, {of}, test_data_local, rand())"))
        eng.dispose()


def at_once(run, route, body, n: int) -> float:
    """Seconds for `n` requests started together, each on a thread of its own."""
    threads = [threading.Thread(target=run, args=(route, body)) for _ in range(n)]
    t = time.perf_counter()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    return time.perf_counter() - t


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--units", type=int, default=1_250_000)
    p.add_argument("--cores", type=int, default=3)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--first-core", type=int, default=0, help="the first of the 4 x --cores + 2 cores used")
    a = p.parse_args()
    k, c0 = a.cores, a.first_core
    span = lambda i: ",".join(str(c) for c in range(c0 + i * k, c0 + (i + 1) * k))  # noqa: E731
    pg_cores, shard_cores, own = f"{span(0)},{span(1)}", [span(2), span(3)], {c0 + 4 * k, c0 + 4 * k + 1}
    if not cluster.start():
        raise SystemExit("the ClickHouse cluster does not answer")
    os.sched_setaffinity(0, own)  # the app and the drivers, apart from the servers
    path = csv_file(a.units)
    with open(path, "rb") as f:
        records = sum(1 for _ in f)
    out = {"records": records, "cores_per_shard": k, "postgresql_cores": 2 * k, "load_s": {}, "bytes": {}}
    before = pin_shards(shard_cores)
    try:
        pg_url, out["load_s"]["postgresql"] = pg_load(pg_start(pg_cores), path)
        out["bytes"]["postgresql"] = pg_size(pg_url)
        out["load_s"]["one server"] = ch_load(path, DB + "_one", "")
        out["bytes"]["one server"] = ch_size(DB + "_one")
        out["load_s"]["two shards"] = ch_load(path, DB + "_two", cluster.CLUSTER)
        out["bytes"]["two shards"] = ch_size(DB + "_two")
        merged_view(DB + "_merged", DB + "_two")
        print(json.dumps(out), flush=True)

        threads = f"?max_threads={k}"
        setups = {"postgresql": route_runner(pg_url),
                  "one server": route_runner(cluster.SHARDS[0].url + f"/{DB}_one{threads}"),
                  "two shards": route_runner(cluster.SHARDS[0].url + f"/{DB}_two{threads}"),
                  "two shards, merged": route_runner(cluster.SHARDS[0].url + f"/{DB}_merged{threads}")}
        chosen = bodies()
        answers: dict = {}
        best: dict = {}
        for _ in range(a.rounds):  # interleaved: each round times every subject once
            for route, body in chosen.items():
                for setup, run in setups.items():
                    if setup == "two shards, merged" and route not in ("/overall", "/stations"):
                        continue
                    t = time.perf_counter()
                    answers.setdefault(route, {})[setup] = run(route, body)
                    s_ = time.perf_counter() - t
                    best[(setup, route)] = min(best.get((setup, route), s_), s_)
        for route, by_setup in answers.items():
            data = list(by_setup.values())
            if route == "/options":
                data = [{key: sorted(v) for key, v in d.items()} for d in data]
            assert all(d == data[0] for d in data), f"{route}: the set-ups answer differently"
        two = setups["two shards"]
        alone = min(timed(lambda: two("/overall", chosen["/overall"])) for _ in range(a.rounds))
        four = min(at_once(two, "/overall", chosen["/overall"], 4) for _ in range(a.rounds))

        print(f"{'route':10} {'PostgreSQL':>11} {'one server':>11} {'two shards':>11}  2 shards/PG  2 shards/1  /overall x")
        overall = best[("two shards", "/overall")]
        for route in chosen:
            pgv, o, t = best[("postgresql", route)], best[("one server", route)], best[("two shards", route)]
            print(f"{route:10} {pgv:11.3f} {o:11.3f} {t:11.3f}  {t / pgv:11.3f} {t / o:10.3f} {t / overall:10.2f}")
        for route in ("/overall", "/stations"):
            m = best[("two shards, merged", route)]
            print(f"two shards, {route} with the per-unit stage merged by the server (rand() key): {m:.3f} s "
                  f"({m / best[('two shards', route)]:.2f}x)")
        print(f"four /overall at once on two shards: {four:.3f} s, one alone {alone:.3f} s ({four / alone:.2f}x)")
        per_shard_rate = records / 2 / overall
        print(f"throughput: {per_shard_rate / 1e6:.2f} M records per second per shard on /overall "
              f"({k} cores each); a billion-record month in one second: {1e9 / per_shard_rate:.0f} shards")
        out["seconds"] = {f"{s} {r}": v for (s, r), v in best.items()}
        out["four_at_once_s"], out["one_alone_s"] = four, alone
        print(json.dumps(out))
    finally:
        test_data.configure(None)
        pg_stop()
        for pid, cores in before.items():
            subprocess.run(["taskset", "-a", "-p", "-c", cores, str(pid)], stdout=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
