"""Peak memory and time of the attack bodies, each beside the framework's own cost of a body that size.

    .venv/bin/python bench/analytics/refused_body.py

Each case runs in a process of its own (Flask's test client, the host's body bound lifted so the route
group sees the body): the peak resident size above the process's size before the request (VmHWM reset
through /proc/self/clear_refs), the seconds, the characters the request printed to standard error, and
the characters of its trace before the cut.
The floor is a body of the same size whose large text is in a field no route reads.
"""
from __future__ import annotations

import json
import subprocess
import sys

import common  # noqa: F401  (paths)

from datetime import datetime

from sqlalchemy import insert

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs

N = 5_000_000
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}


def values(prefix: str) -> str:
    return ",".join(f"{prefix}{i:04d}" + "x" * 55 for i in range(1000))


CASES = [
    ("floor: 10 MB in a field no route reads", "/overall", {**WINDOW, "note": "A," * (N - 1) + "A"}),
    ("area of 5,000,000 values (refused, 400)", "/overall", {**WINDOW, "area": "A," * (N - 1) + "A"}),
    ("floor: 2 MB in a field no route reads", "/overall", {**WINDOW, "note": "A," * (N // 5 - 1) + "A"}),
    ("area of 1,000,000 values (refused, 400)", "/overall", {**WINDOW, "area": "A," * (N // 5 - 1) + "A"}),
    ("area of 1,000 values (taken)", "/overall", {**WINDOW, "area": ",".join(f"A{i}" for i in range(1000))}),
    # The largest statement the bounds let through, failing in the database: an area of one
    # 60,000-character value is a LIKE pattern SQLite refuses once a row reaches it.
    ("2,000 values and a 60,000-character pattern (500)", "/overall",
     {**WINDOW, "duttype": values("D"), "machine": values("M"), "area": "A" * 60_000}),
    ("floor: /options with a 10 MB field no route reads", "/options", {"note": "ab." * (N * 2 // 3)}),
    ("/options with a 10 MB start_time of dots", "/options", {"start_time": "ab." * (N * 2 // 3)}),
]

CHILD = r"""
import contextlib, io, json, sys, time, traceback
import common
from refhost.app import create_app
url, route, path = sys.argv[1:4]
data = open(path, "rb").read()
app = create_app(url=url, json_errors=False)
app.config["MAX_CONTENT_LENGTH"] = None
client = app.test_client()
client.post("/api/data_visual/options", json={})
def vm(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1])
open("/proc/self/clear_refs", "w").write("5")
idle = vm("VmRSS:")
err = io.StringIO()
whole = []  # the trace's characters before the cut
format_exception = traceback.format_exception
def measured(*args, **kw):
    entries = format_exception(*args, **kw)
    whole.append(sum(map(len, entries)))
    return entries
traceback.format_exception = measured
t = time.perf_counter()
with contextlib.redirect_stderr(err):
    r = client.post("/api/data_visual" + route, data=data, content_type="application/json")
print(json.dumps({"status": r.status_code, "seconds": time.perf_counter() - t,
                  "peak": (vm("VmHWM:") - idle) / 1024, "trace": len(err.getvalue()), "whole": sum(whole)}))
"""


def main() -> None:
    import tempfile
    url = dbs.create_database("sqlite")
    try:
        dbs.create_schema(url)
        with test_data.engine(url).begin() as conn:  # the one row the failing statement reaches
            conn.execute(insert(TestData.__table__), [dict(
                sernum="SN1", area="A", machine="M0000" + "x" * 55, duttype="D0000" + "x" * 55, result="PASS",
                step_name="S", created_at=datetime(2024, 3, 5))])
        print(f"{'case':56s} {'body':>8s} {'status':>6s} {'peak':>9s} {'time':>8s} {'stderr':>10s} "
              f"{'uncut':>10s}")
        with tempfile.TemporaryDirectory() as tmp:
            for name, route, body in CASES:
                path = f"{tmp}/body.json"
                data = json.dumps(body).encode()
                with open(path, "wb") as f:
                    f.write(data)
                out = subprocess.run([sys.executable, "-c", CHILD, url, route, path], check=True,
                                     capture_output=True, text=True, cwd=common.ROOT / "bench" / "analytics")
                m = json.loads(out.stdout.strip().splitlines()[-1])
                print(f"{name:56s} {len(data) / 1e6:6.1f}MB {m['status']:6d} {m['peak']:7.0f}MiB "
                      f"{m['seconds'] * 1e3:6.0f}ms {m['trace']:10,d} {m['whole']:10,d}", flush=True)
    finally:
        dbs.drop_database(url)


if __name__ == "__main__":
    main()
