"""Shared set-up of the analytics benchmarks: the seeded window, the floor module, peak memory."""
from __future__ import annotations

import json
import os
import pathlib
import subprocess
import sys
import time
from datetime import date

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT))

from sqlalchemy import Integer, func, select  # noqa: E402

from orlith.models.dutlab import test_data  # noqa: E402
from orlith.models.dutlab.test_data import TestData  # noqa: E402
from refhost import dbs, demo  # noqa: E402

DATA = ROOT / "bench" / "data"
END = date(2026, 11, 30)


def window(kind: str, days: int, units: int, seed: int = 7, tag: str = "") -> str:
    """URL of a database holding the seeded demo window; made once and kept for later runs.

    `tag` names a database of its own, for a benchmark whose schema differs from the others'."""
    name = f"orlith_bench_{tag + '_' if tag else ''}{seed}_{days}_{units}"
    if kind == "sqlite":
        DATA.mkdir(parents=True, exist_ok=True)
        path = DATA / f"{name}.sqlite"
        url = "sqlite:///" + str(path)
        if path.exists() and demo.count(url) > 0:
            test_data.create_schema(url)  # indexes a kept database may lack
            return url
        path.unlink(missing_ok=True)
    else:
        url = dbs.server_url(kind, name).render_as_string(hide_password=False)
        try:
            if demo.count(url) > 0:
                test_data.create_schema(url)
                return url
        except Exception:
            dbs.create_database(kind, name)
    t = time.perf_counter()
    test_data.create_schema(url)
    n = demo.load(url, demo.generate(seed=seed, end=END, days=days, units=units))
    demo.analyze_table(url)
    print(f"# loaded {n:,} records into {kind} in {time.perf_counter() - t:.1f} s", flush=True)
    return url


def shape(url: str) -> str:
    eng = test_data.engine(url)
    t = TestData.__table__
    with eng.connect() as c:
        n, units, lo, hi, fails = c.execute(select(
            func.count(), func.count(func.distinct(t.c.sernum)), func.min(t.c.created_at), func.max(t.c.created_at),
            func.sum((t.c.result == "FAIL").cast(Integer)))).one()
        groups = c.execute(select(func.count()).select_from(
            select(t.c.sernum, t.c.area).group_by(t.c.sernum, t.c.area).subquery())).scalar()
        areas = c.execute(select(func.count(func.distinct(t.c.area)))).scalar()
    return (f"{n:,} records, {units:,} units, {areas} areas, {groups:,} (unit, area) groups "
            f"({n / groups:.2f} records each), {fails / n:.1%} FAIL, {lo} .. {hi}")


def floor_module():
    """The floor extension, built on first use."""
    build = pathlib.Path("/tmp/orlith-bench-floor")
    src = ROOT / "bench" / "analytics" / "floor"
    if not list(build.glob("bench_floor*.so")) or any(
            src_file.stat().st_mtime > so.stat().st_mtime
            for src_file in src.iterdir() for so in build.glob("bench_floor*.so")):
        nb_dir = subprocess.check_output([sys.executable, "-m", "nanobind", "--cmake_dir"], text=True).strip()
        subprocess.check_call(["cmake", "-S", str(src), "-B", str(build), f"-DPython_EXECUTABLE={sys.executable}",
                               f"-Dnanobind_DIR={nb_dir}", "-DCMAKE_BUILD_TYPE=Release"], stdout=subprocess.DEVNULL)
        subprocess.check_call(["cmake", "--build", str(build), "-j4"], stdout=subprocess.DEVNULL)
        for so in build.glob("bench_floor*.so"):
            so.replace(build / so.name)
    sys.path.insert(0, str(build))
    import bench_floor
    return bench_floor


def best(fn, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def peak_memory(script: str, *args: str) -> dict:
    """Runs `script` in a fresh interpreter; it prints one JSON line with its peak memory figures."""
    out = subprocess.check_output([sys.executable, str(ROOT / "bench" / "analytics" / script), *args], text=True)
    return json.loads(out.strip().splitlines()[-1])


# The indexes a host's table typically has: its key, the time and the serial number.
HOST_INDEXES = (("ix_host_created_at", "created_at"), ("ix_host_sernum", "sernum"))
SCHEMAS = ("reference", "host", "fresh")


def schema_window(kind: str, days: int, units: int, schema: str, seed: int = 7, tag: str = "counted") -> str:
    """The seeded window on one of three schemas, each a database of its own, made once and kept:

    reference  the model's own indexes, analyzed
    host       only the key, created_at and sernum indexed, analyzed
    fresh      the host schema, bulk-loaded into a table made with those indexes and never analyzed
               (PostgreSQL: autovacuum off; MariaDB: statistics taken of the empty table and not
               recalculated; SQLite: no sqlite_stat1)
    """
    source = window(kind, days, units, seed, tag)
    if schema == "reference":
        return source
    name = f"orlith_bench_{tag}_{schema}_{seed}_{days}_{units}"
    if kind == "sqlite":
        path = DATA / f"{name}.sqlite"
        url = "sqlite:///" + str(path)
        if path.exists():
            return url
        t = time.perf_counter()
        tmp = path.with_suffix(".part")
        tmp.unlink(missing_ok=True)
        eng = test_data.engine(url.replace(str(path), str(tmp)))
        with eng.begin() as c:
            c.exec_driver_sql(f"ATTACH DATABASE '{source[len('sqlite:///'):]}' AS src")
            c.exec_driver_sql(_host_table_sql("sqlite"))
            for ix, column in HOST_INDEXES:
                c.exec_driver_sql(f"CREATE INDEX {ix} ON test_data ({column})")
            c.exec_driver_sql("INSERT INTO test_data SELECT * FROM src.test_data")
        with eng.connect() as c:
            c.exec_driver_sql("DETACH DATABASE src")
            if schema == "host":
                c.exec_driver_sql("ANALYZE")
            c.exec_driver_sql("PRAGMA wal_checkpoint(TRUNCATE)")
        test_data.dispose(str(eng.url))
        tmp.replace(path)
        print(f"# made the {schema} schema on {kind} in {time.perf_counter() - t:.1f} s", flush=True)
        return url
    url = dbs.server_url(kind, name).render_as_string(hide_password=False)
    try:
        with test_data.engine(url).connect() as c:
            c.exec_driver_sql("SELECT 1 FROM test_data LIMIT 1").all()
        return url
    except Exception:
        test_data.dispose(url)
    t = time.perf_counter()
    dbs.create_database(kind, name)
    eng = test_data.engine(url)
    if kind == "postgresql":
        with eng.begin() as c:
            c.exec_driver_sql(_host_table_sql(kind, autovacuum=schema == "host"))
            for ix, column in HOST_INDEXES:
                c.exec_driver_sql(f"CREATE INDEX {ix} ON test_data ({column})")
        # Copied over COPY, so the table is filled by one bulk load as a line's would be.
        with test_data.engine(source).raw_connection() as src_raw, eng.raw_connection() as dst_raw:
            columns = "id, sernum, area, machine, duttype, step_name, result, created_at"
            with src_raw.cursor() as out_cur, dst_raw.cursor() as in_cur:
                with out_cur.copy(f"COPY test_data ({columns}) TO STDOUT") as out, \
                        in_cur.copy(f"COPY test_data ({columns}) FROM STDIN") as into:
                    for chunk in out:
                        into.write(chunk)
                in_cur.execute("SELECT setval('test_data_id_seq', (SELECT max(id) FROM test_data))")
            dst_raw.commit()
        if schema == "host":
            demo.analyze_table(url)
    else:
        src = source.rsplit("/", 1)[1].split("?")[0]
        with eng.begin() as c:
            c.exec_driver_sql(_host_table_sql(kind, autovacuum=schema == "host"))
            for ix, column in HOST_INDEXES:
                c.exec_driver_sql(f"CREATE INDEX {ix} ON test_data ({column})")
        if schema == "fresh":
            with eng.connect() as c:
                c.exec_driver_sql("ANALYZE TABLE test_data").all()
        with eng.begin() as c:
            c.exec_driver_sql(f"INSERT INTO test_data SELECT * FROM `{src}`.test_data")
        if schema == "host":
            demo.analyze_table(url)
    print(f"# made the {schema} schema on {kind} in {time.perf_counter() - t:.1f} s", flush=True)
    return url


def _host_table_sql(kind: str, autovacuum: bool = True) -> str:
    """CREATE TABLE test_data with the model's columns and only its key."""
    if kind == "postgresql":
        return ("CREATE TABLE test_data (id serial PRIMARY KEY, sernum varchar(64), area varchar(64), "
                "machine varchar(64), duttype varchar(64), step_name varchar(255), result varchar(16), "
                "created_at timestamp without time zone)" + ("" if autovacuum else " WITH (autovacuum_enabled = false)"))
    if kind == "sqlite":
        return ("CREATE TABLE test_data (id INTEGER NOT NULL PRIMARY KEY, sernum VARCHAR(64), area VARCHAR(64), "
                "machine VARCHAR(64), duttype VARCHAR(64), step_name VARCHAR(255), result VARCHAR(16), "
                "created_at DATETIME)")
    text_ = f"VARCHAR({{}}) CHARACTER SET {test_data.MYSQL_CHARSET} COLLATE {test_data.MYSQL_COLLATION}"
    stats = "" if autovacuum else " STATS_PERSISTENT=1 STATS_AUTO_RECALC=0"
    return (f"CREATE TABLE test_data (id INTEGER NOT NULL AUTO_INCREMENT PRIMARY KEY, sernum {text_.format(64)}, "
            f"area {text_.format(64)}, machine {text_.format(64)}, duttype {text_.format(64)}, "
            f"step_name {text_.format(255)}, result {text_.format(16)}, created_at DATETIME(6)) "
            f"ENGINE=InnoDB DEFAULT CHARSET={test_data.MYSQL_CHARSET}{stats}")
