"""Slow clients against bare gunicorn (the baseline) and the production line (nginx in front of it).

    .venv/bin/python bench/host/slow_clients.py [--clients 16 64] [--interval 5] [--seconds 30]

For each count of clients, on each line in turn (both -w 2 --threads 8 on the same SQLite month): the
clients connect and send a request header one line every `interval` seconds for at most `seconds`;
meanwhile /options is asked every second (each with a 20 s timeout). Prints the answer times of
/options, or how many timed out, beside each other.
"""
from __future__ import annotations

import argparse
import contextlib
import socket
import sys
import tempfile
import time
from datetime import date
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "host"))
sys.path.insert(0, str(ROOT))

from refhost import dbs, demo, production  # noqa: E402
from refhost.app import DEFAULT_PREFIX  # noqa: E402
from tests.production.attacks import SlowClients, free_port, gunicorn_server, light, server_env  # noqa: E402

TIMEOUT = 20.0


@contextlib.contextmanager
def bare(url: str, folder: Path):
    with gunicorn_server(server_env(url), folder) as srv:
        yield srv.port


@contextlib.contextmanager
def behind_nginx(url: str, folder: Path):
    line = production.Line(folder / f"line-{time.monotonic_ns()}", port=free_port())
    with open(folder / "line.log", "w") as log, line.running(url, DEFAULT_PREFIX, output=log):
        yield line.port


def attack(port: int, clients: int, interval: float, seconds: float) -> tuple[list[float], int]:
    for _ in range(8):
        light(port)
    answered, timed_out = [], 0
    started = time.monotonic()
    with SlowClients(port, clients, interval, seconds):
        time.sleep(2)
        while time.monotonic() - started < seconds:
            try:
                answered.append(light(port, timeout=TIMEOUT))
            except (socket.timeout, TimeoutError):
                timed_out += 1
            time.sleep(1)
    return answered, timed_out


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("--clients", type=int, nargs="+", default=[16, 64])
    p.add_argument("--interval", type=float, default=5.0)
    p.add_argument("--seconds", type=float, default=30.0)
    a = p.parse_args()
    url = dbs.create_database("sqlite")
    try:
        dbs.create_schema(url)
        demo.load(url, demo.generate(seed=3, start=date(2024, 3, 1), end=date(2024, 3, 31), units=1_500))
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp)
            for clients in a.clients:
                print(f"\n{clients} clients sending a header line every {a.interval:.0f} s for "
                      f"{a.seconds:.0f} s; /options every second, {TIMEOUT:.0f} s timeout", flush=True)
                for name, serve in (("gunicorn -w 2 --threads 8", bare), ("nginx -> the same gunicorn", behind_nginx)):
                    with serve(url, folder) as port:
                        answered, timed_out = attack(port, clients, a.interval, a.seconds)
                    asked = len(answered) + timed_out
                    if answered:
                        answered.sort()
                        times = (f"{len(answered)} answered, median {answered[len(answered) // 2] * 1e3:.0f} ms, "
                                 f"max {answered[-1] * 1e3:.0f} ms")
                    else:
                        times = "none answered"
                    print(f"  {name:28s} /options asked {asked} times: {times}; {timed_out} timed out", flush=True)
    finally:
        dbs.drop_database(url)


if __name__ == "__main__":
    main()
