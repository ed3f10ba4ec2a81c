"""gunicorn with threads serving the reference host on a throw-away PostgreSQL database.

The server runs as a subprocess on a free loopback port with the test's own PYTHONPATH, so it
imports the same build of the module. Figures the tests measure are printed in the terminal summary.
"""
from __future__ import annotations

import json
import os
import pathlib
import signal
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from datetime import date
from typing import Optional

import pytest
from sqlalchemy import create_engine, text
from sqlalchemy.engine import make_url
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from refhost import dbs, demo
from refhost.app import DEFAULT_PREFIX

ROOT = pathlib.Path(__file__).resolve().parents[2]
GUNICORN = pathlib.Path(sys.executable).with_name("gunicorn")
WORKERS, THREADS = 2, 4
DEMO_START, DEMO_END = date(2024, 3, 1), date(2024, 3, 31)

FIGURES: list[str] = []


def pytest_terminal_summary(terminalreporter):
    if FIGURES:
        terminalreporter.section("server figures")
        for line in FIGURES:
            terminalreporter.write_line(line)


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, proc: subprocess.Popen, port: int, database_url: str):
        self.proc = proc
        self.base = f"http://127.0.0.1:{port}{DEFAULT_PREFIX}"
        self.database = make_url(database_url).database

    def post(self, route: str, body: dict, timeout: float = 30.0):
        """(status, envelope); HTTP error statuses are answers too. Connection failures raise."""
        req = urllib.request.Request(self.base + route, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return r.status, json.loads(r.read())
        except urllib.error.HTTPError as e:
            payload = e.read()
            try:
                return e.code, json.loads(payload)
            except ValueError:
                return e.code, {"raw": payload[:200].decode(errors="replace")}

    def workers(self) -> set[int]:
        path = pathlib.Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children")
        return {int(p) for p in path.read_text().split()}


def _wait_listening(proc: subprocess.Popen, port: int, timeout: float = 30.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"gunicorn exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError("gunicorn did not start listening")


@pytest.fixture(scope="session")
def pg_url():
    """A PostgreSQL database of its own holding a month of seeded demo data."""
    url = dbs.create_database("postgresql")
    try:
        dbs.create_schema(url)
        demo.load(url, demo.generate(seed=9, start=DEMO_START, end=DEMO_END, units=3_000))
        test_data.dispose(url)  # the loader's connections are not the server's
        yield url
    finally:
        dbs.drop_database(url)


@pytest.fixture(scope="session")
def server(pg_url):
    port = free_port()
    env = dict(os.environ)
    env[test_data.ENV_VAR] = pg_url
    paths = [os.environ.get("PYTHONPATH", ""), str(ROOT / "host"), str(ROOT)]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    log = open(pathlib.Path(os.environ.get("TMPDIR", "/tmp")) / f"orlith-gunicorn-{port}.log", "w+")
    proc = subprocess.Popen(
        [str(GUNICORN), "--threads", str(THREADS), "-w", str(WORKERS), "-k", "gthread",
         "-b", f"127.0.0.1:{port}", "--timeout", "60", "--graceful-timeout", "5",
         # One control socket per user is shared by every gunicorn: this one needs none.
         "--no-control-socket",
         "--chdir", str(ROOT / "host"), "refhost.wsgi:app"],
        env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        _wait_listening(proc, port)
        srv = Server(proc, port, pg_url)
        deadline = time.monotonic() + 20
        while len(srv.workers()) < WORKERS and time.monotonic() < deadline:
            time.sleep(0.1)
        yield srv
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()


def pg_sessions(database: str) -> list[tuple[Optional[str], int]]:
    """(state, count) of the client sessions attached to `database`, seen by the server."""
    eng = create_engine(dbs.server_url("postgresql"), poolclass=NullPool)
    try:
        with eng.connect() as c:
            return [tuple(r) for r in c.execute(text(
                "SELECT state, count(*) FROM pg_stat_activity "
                "WHERE datname = :db AND pid <> pg_backend_pid() GROUP BY state"), {"db": database})]
    finally:
        eng.dispose()


def without_time(envelope: dict) -> dict:
    return {k: v for k, v in envelope.items() if k != "time"}
