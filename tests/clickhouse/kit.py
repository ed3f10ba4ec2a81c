"""A throw-away ClickHouse database on the cluster with the model's tables, for any test that needs one.

    from tests.clickhouse.kit import clickhouse_database   # a pytest fixture; or use ClickHouseDatabase

The cluster is the one of host/refhost/cluster.py (the services script starts it). A cluster that
does not answer fails the test: ClickHouse tests never skip.
"""
from __future__ import annotations

from dataclasses import dataclass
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
