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
