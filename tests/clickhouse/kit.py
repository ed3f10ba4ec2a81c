"""A throw-away ClickHouse database on the cluster with the model's tables, for any test that needs one.

    from tests.clickhouse.kit import clickhouse_database   # a pytest fixture; or use ClickHouseDatabase

The cluster is the one of host/refhost/cluster.py (the services script starts it). A cluster that
does not answer fails the test: ClickHouse tests never skip.
"""
from __future__ import annotations

import os
import re
import signal
import subprocess
import time
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Mapping

import pytest
from sqlalchemy import create_engine, insert, text
from sqlalchemy.engine import make_url
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import cluster, dbs

# Rows written through the Distributed table reach their shards before the INSERT returns.
SYNC = {"insert_distributed_sync": 1}


def require_cluster() -> None:
    down = [s.number for s in cluster.SHARDS if not cluster.answers(s)]
    if down:
        pytest.fail(f"ClickHouse shard(s) {down} do not answer: run `./dev clickhouse start` "
                    f"(the services script starts them)", pytrace=False)


@dataclass
class ClickHouseDatabase:
    url: str

    def add(self, *rows: Mapping) -> list:
        """Insert rows (dicts of the model's columns); rows without an id get one, in their order.
        Returns the rows as written."""
        rows = [dict(r) for r in rows]
        ids = iter(test_data.new_ids(len(rows)))
        for r in rows:
            if r.get("id") is None:
                r["id"] = next(ids)
        if rows:
            with test_data.engine(self.url).connect() as conn:
                conn.execution_options(settings=SYNC).execute(insert(TestData.__table__), rows)
        return rows

    def clear(self) -> None:
        # A Distributed table cannot be truncated: each shard's own table is.
        shards = test_data.clickhouse_shards(self.url)
        targets = [(u, test_data.CLICKHOUSE_LOCAL) for u in shards] or [(make_url(self.url), TestData.__tablename__)]
        for url, table in targets:
            eng = create_engine(url, poolclass=NullPool)
            try:
                with eng.connect() as conn:
                    conn.execute(text(f"TRUNCATE TABLE {table}"))
            finally:
                eng.dispose()

    def count(self) -> int:
        with test_data.engine(self.url).connect() as conn:
            return conn.execute(text(f"SELECT count() FROM {TestData.__tablename__}")).scalar_one()


def make_database() -> ClickHouseDatabase:
    require_cluster()
    url = dbs.create_database("clickhouse")
    dbs.create_schema(url)
    return ClickHouseDatabase(url)


@pytest.fixture(scope="session")
def clickhouse_database():
    """One database on the cluster for the session: the Distributed table over both shards."""
    database = make_database()
    yield database
    dbs.drop_database(database.url)


@pytest.fixture
def clickhouse_db(clickhouse_database):
    """The session's ClickHouse database, emptied, and the model pointed at it."""
    clickhouse_database.clear()
    test_data.configure(clickhouse_database.url)
    yield clickhouse_database
    test_data.configure(None)


# ------------------------------------------------------------------ a shard's server, found by its port


@dataclass(frozen=True)
class Server:
    """A running clickhouse-server: its process, the command line it was started with, its HTTP port."""
    pid: int
    argv: tuple
    http_port: int

    def kill(self, timeout: float = 30.0) -> None:
        """Stops it at once, as a crash would, and waits until it is gone."""
        os.kill(self.pid, signal.SIGKILL)
        deadline = time.monotonic() + timeout
        while Path(f"/proc/{self.pid}").exists() and time.monotonic() < deadline:
            time.sleep(0.02)

    def start(self, timeout: float = 60.0) -> bool:
        """Starts it again with its own command line (it detaches); True once it answers."""
        subprocess.run(self.argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.http_port}/ping", timeout=1) as r:
                    if r.status == 200:
                        return True
            except OSError:
                pass
            time.sleep(0.1)
        return False


def server_on(port: int) -> Server:
    """The clickhouse-server whose config listens on native `port`, whichever checkout started it."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            argv = tuple(a.decode() for a in (entry / "cmdline").read_bytes().split(b"\0") if a)
        except OSError:
            continue
        if not argv or not argv[0].endswith("clickhouse-server"):
            continue
        config = next((a.split("=", 1)[1] for a in argv if a.startswith("--config-file=")), None)
        try:
            text_ = Path(config).read_text() if config else ""
        except OSError:
            continue
        tcp, http = re.search(r"<tcp_port>(\d+)</tcp_port>", text_), re.search(r"<http_port>(\d+)</http_port>", text_)
        if tcp and http and int(tcp.group(1)) == port:
            return Server(int(entry.name), argv, int(http.group(1)))
    raise LookupError(f"no clickhouse-server listens on port {port}")
