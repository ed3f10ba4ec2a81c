"""The demo's own data for benchmarks: the history `./dev demo --end END --no-live` loads, kept.

The file is made once (about 20 s) and kept under bench/data; a benchmark that writes into it
works on a copy (`working_copy`).
"""
from __future__ import annotations

import shutil
import sys
import tempfile
from datetime import date, datetime
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
for p in (ROOT / "host", ROOT):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))

import serve  # noqa: E402  (host/serve.py)
from refhost import demo  # noqa: E402

DATA = ROOT / "bench" / "data"
END = date(2026, 11, 30)


def demo_window(days: int = serve.DEFAULT_DAYS, units: int = serve.DEFAULT_UNITS, seed: int = 7,
                end: date = END) -> str:
    """URL of a kept SQLite file holding the demo's history of `days` up to `end`."""
    DATA.mkdir(parents=True, exist_ok=True)
    path = DATA / f"orlith_demo_{seed}_{days}_{units}_{end:%Y%m%d}.sqlite"
    url = "sqlite:///" + str(path)
    if path.exists() and demo.count(url) > 0:
        return url
    path.unlink(missing_ok=True)
    args = serve.parser().parse_args(["--end", str(end), "--days", str(days), "--units", str(units),
                                      "--seed", str(seed), "--no-live"])
    serve.prepare(url, args, datetime.now())
    return url


def working_copy(url: str) -> tuple[str, Path]:
    """A copy of a kept file in a folder of its own (remove the folder when done)."""
    folder = Path(tempfile.mkdtemp(prefix="orlith-bench-"))
    src = Path(url[len("sqlite:///"):])
    dst = folder / src.name
    shutil.copyfile(src, dst)
    return "sqlite:///" + str(dst), folder
