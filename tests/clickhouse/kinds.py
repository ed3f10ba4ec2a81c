"""The two ClickHouse kinds the route tests run on, each a database object as the analytics suite's `db`.

- "clickhouse": the cluster's Distributed table (the throw-away database of kit.py). The server keeps
  whole seconds, so `add` cuts each record's time to the second and updates the caller's dicts, ids
  included: the plain rules then judge the records as the server holds them, ties decided by id.
- "chdb": a current ClickHouse in this process, created_at DateTime64(6): the records as given, to the
  microsecond. chdb allows one data folder per process, so every test here shares one (chdb_url).
"""
from __future__ import annotations

import json
from dataclasses import dataclass
from datetime import datetime
from typing import Mapping

from sqlalchemy import text

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from tests.clickhouse.kit import ClickHouseDatabase

# The model's table on chdb: the columns of the cluster's, with microseconds.
CHDB_COLUMNS = """(id Int64, sernum Nullable(String), area Nullable(String), machine Nullable(String),
    duttype Nullable(String), step_name Nullable(String), result Nullable(String),
    created_at Nullable(DateTime64(6)))"""
CHDB_ENGINE = ("ENGINE = MergeTree PARTITION BY toYYYYMM(assumeNotNull(created_at)) "
               "ORDER BY (ifNull(sernum, ''), assumeNotNull(created_at))")


def _numbered(rows) -> None:
    """Gives the rows without an id fresh ones, ascending in their order, as an auto-increment would."""
    missing = [r for r in rows if r.get("id") is None]
    for r, i in zip(missing, test_data.new_ids(len(missing))):
        r["id"] = i


@dataclass
class ClusterRoutes:
    """The cluster as a route test's database."""
    cluster: ClickHouseDatabase
    kind: str = "clickhouse"

    @property
    def url(self) -> str:
        return self.cluster.url

    def add(self, *rows: dict) -> None:
        for r in rows:
            if isinstance(r.get("created_at"), datetime):
                r["created_at"] = r["created_at"].replace(microsecond=0)
        _numbered(rows)
        self.cluster.add(*rows)

    def clear(self) -> None:
        self.cluster.clear()


@dataclass
class ChdbRoutes:
    """chdb as a route test's database."""
    url: str
    kind: str = "chdb"

    def add(self, *rows: Mapping) -> None:
        _numbered(rows)
        lines = "\n".join(json.dumps({**r, "created_at": r["created_at"].isoformat(" ") if r.get("created_at")
                                      else None}) for r in rows)
        if rows:
            with test_data.engine(self.url).connect() as conn:
                # As text: the dialect binds a date-time as toDateTime(?), which drops the fraction.
                conn.exec_driver_sql(f"INSERT INTO {TestData.__tablename__} FORMAT JSONEachRow\n{lines}")
                conn.commit()

    def clear(self) -> None:
        with test_data.engine(self.url).connect() as conn:
            conn.execute(text(f"TRUNCATE TABLE {TestData.__tablename__}"))
            conn.commit()


def create_chdb_table(url: str) -> None:
    with test_data.engine(url).connect() as conn:
        conn.execute(text(f"CREATE TABLE IF NOT EXISTS {TestData.__tablename__} {CHDB_COLUMNS} {CHDB_ENGINE}"))
        conn.commit()
