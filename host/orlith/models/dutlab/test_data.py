"""Test-step results of the DUT lab and the database session that hands them out.

The database comes from ORLITH_DATABASE_URL; without it the host uses an embedded
SQLite file at an absolute path next to this package tree (host/var/orlith.sqlite),
so nothing depends on the process's working directory (the shell sessions change it).

    postgresql+psycopg://postgres@127.0.0.1:5432/orlith
    mysql+mysqldb://root@127.0.0.1:3306/orlith?charset=utf8mb4
    sqlite:////abs/path/orlith.sqlite
    clickhouse+native://default@127.0.0.1:19301/orlith

On ClickHouse (clickhouse-sqlalchemy over clickhouse-driver) the model maps to a Distributed table
over the shards of the cluster ORLITH_CLICKHOUSE_CLUSTER (default "orlith"; empty: one server, one
MergeTree table); see create_schema. Ids come from new_ids, times are whole seconds.

Engines are made on first use and cached per URL. `configure(url)` switches the
engine the model uses at run time; `engine()` gives the current one.
"""
from __future__ import annotations

import os
import random
import threading
import time
from datetime import datetime
from pathlib import Path
from typing import Iterator, Optional, Union

from sqlalchemy import DateTime, Index, Integer, String, create_engine, event, text
from sqlalchemy.dialects import mysql
from sqlalchemy.engine import URL, Engine, make_url
from sqlalchemy.exc import DBAPIError
from sqlalchemy.orm import DeclarativeBase, Mapped, Session, mapped_column
from sqlalchemy.pool import NullPool

ENV_VAR = "ORLITH_DATABASE_URL"
DEFAULT_SQLITE_PATH = Path(__file__).resolve().parents[3] / "var" / "orlith.sqlite"
DEFAULT_URL = "sqlite:///" + str(DEFAULT_SQLITE_PATH)

# MariaDB: full Unicode, and texts compared by their exact value as on PostgreSQL and
# SQLite: binary, so "vcc" and "VCC" stay two step names, and NO PAD, so "VCC " is not
# "VCC" either (utf8mb4_bin pads with blanks and merges them in =, DISTINCT, GROUP BY).
# MySQL 8 has no utf8mb4_nopad_bin; utf8mb4_0900_bin is its equivalent.
MYSQL_CHARSET = "utf8mb4"
MYSQL_COLLATION = os.environ.get("ORLITH_MYSQL_COLLATION") or "utf8mb4_nopad_bin"


def _text(length: int) -> String:
    return String(length).with_variant(
        mysql.VARCHAR(length, charset=MYSQL_CHARSET, collation=MYSQL_COLLATION),
        "mysql",
        "mariadb",
    )


# MariaDB's DATETIME drops the fraction of a second unless its precision is declared.
_TIMESTAMP = DateTime().with_variant(mysql.DATETIME(fsp=6), "mysql", "mariadb")


class Base(DeclarativeBase):
    pass


class TestData(Base):
    """One tested step of a unit under test: its verdict and when it was recorded."""

    __tablename__ = "test_data"
    __test__ = False  # not a pytest test class, whatever its name says

    id: Mapped[int] = mapped_column(Integer, primary_key=True, autoincrement=True)
    sernum: Mapped[Optional[str]] = mapped_column(_text(64), nullable=True)
    area: Mapped[Optional[str]] = mapped_column(_text(64), nullable=True)
    machine: Mapped[Optional[str]] = mapped_column(_text(64), nullable=True)
    duttype: Mapped[Optional[str]] = mapped_column(_text(64), nullable=True)
    step_name: Mapped[Optional[str]] = mapped_column(_text(255), nullable=True)
    result: Mapped[Optional[str]] = mapped_column(_text(16), nullable=True)
    created_at: Mapped[Optional[datetime]] = mapped_column(_TIMESTAMP, nullable=True)

    # Chosen by measuring the endpoints' queries on 1,000,000 demo records on all three
    # databases (bench/host/index_bench.py).
    __table_args__ = (
        # Trend windows: a range scan in time order that holds the filter columns and
        # the four columns the trends read, so it never touches the table.
        Index("ix_test_data_window", "created_at", "area", "duttype", "machine", "sernum", "result"),
        # Defect counts: only the FAIL records of the window, with what they group by.
        Index("ix_test_data_failures", "result", "created_at", "area", "step_name"),
        # Unit verdicts counted in the database: the earlier or later records of one
        # (unit, area) group, found from a failing record without touching the table,
        # and the grouping by unit when the window is most of the table.
        Index("ix_test_data_unit", "sernum", "area", "created_at", "id", "result"),
        # Filter options: distinct values of a window without a scan of it (SQLite's
        # skip-scan, MariaDB's index-only range). No such index for area: SQLite's
        # planner would then pick it for the defect query, which ran 25 times slower.
        Index("ix_test_data_duttype", "duttype", "created_at"),
        Index("ix_test_data_machine", "machine", "created_at"),
        {
            f"{dialect}_{option}": value
            for dialect in ("mysql", "mariadb")
            for option, value in (
                ("engine", "InnoDB"),
                ("charset", MYSQL_CHARSET),
                ("collate", MYSQL_COLLATION),
            )
        },
    )

    def get_db(self) -> Iterator[Session]:
        """Yield one session; advancing the generator again closes it."""
        eng = engine()
        # On ClickHouse a committed row reaches its shard a moment later (the Distributed table sends
        # in batches): reloading it at commit would not find it yet, so the session keeps what it wrote.
        db = Session(eng, expire_on_commit=eng.dialect.name != "clickhouse")
        try:
            yield db
        finally:
            try:
                db.close()
            except DBAPIError as exc:
                # The server dropped the connection (restart, admin kill): it has ended
                # the transaction itself, and a request that failed for that reason
                # keeps its own answer instead of failing again here.
                if not exc.connection_invalidated:
                    raise
                db.invalidate()

    def __repr__(self) -> str:
        return (
            f"TestData(id={self.id!r}, sernum={self.sernum!r}, area={self.area!r}, "
            f"step_name={self.step_name!r}, result={self.result!r}, created_at={self.created_at!r})"
        )


# ---------------------------------------------------------------- ids on ClickHouse

# ClickHouse has no auto-increment, so the host numbers its records: the microsecond of the write, then
# 9 bits drawn once per process. A process's ids only grow, so records of equal time (ClickHouse keeps
# whole seconds) keep the order in which one station wrote them; two processes collide only when both
# drew the same bits (1 in 512) and wrote in the same microsecond slot.
_ID_NODE_BITS = 9
_id_lock = threading.Lock()
_id_last = 0
_id_node = random.getrandbits(_ID_NODE_BITS)


def _new_node() -> None:
    global _id_node, _id_last
    _id_node, _id_last = random.getrandbits(_ID_NODE_BITS), 0


os.register_at_fork(after_in_child=_new_node)


def new_ids(n: int) -> range:
    """`n` fresh record ids, ascending, unique in this process and larger than any it gave before."""
    global _id_last
    step = 1 << _ID_NODE_BITS
    with _id_lock:
        first = max((time.time_ns() // 1000) << _ID_NODE_BITS | _id_node, _id_last + step)
        _id_last = first + (n - 1) * step
    return range(first, first + n * step, step)


@event.listens_for(TestData, "before_insert")
def _number_record(_mapper, connection, target: TestData) -> None:
    if target.id is None and connection.dialect.name == "clickhouse":
        target.id = new_ids(1)[0]


# ---------------------------------------------------------------- engines

_lock = threading.Lock()
_engines: dict[str, Engine] = {}
_configured: Optional[str] = None
_env_seen: dict[str, str] = {}


def normalize_url(url: str) -> str:
    """Anchor a relative SQLite file path at the current directory, once."""
    u = make_url(url)
    if u.get_backend_name() == "sqlite":
        db = u.database or ""
        if db and db != ":memory:" and not db.startswith("file:") and not os.path.isabs(db):
            return u.set(database=os.path.abspath(db)).render_as_string(hide_password=False)
    return url


def database_url() -> str:
    """The URL the model uses now: configure() first, then the environment, then the default."""
    if _configured is not None:
        return _configured
    env = os.environ.get(ENV_VAR)
    if not env:
        return DEFAULT_URL
    with _lock:
        if env not in _env_seen:
            _env_seen[env] = normalize_url(env)
        return _env_seen[env]


def _sqlite_on_connect(dbapi_conn, _record) -> None:
    cur = dbapi_conn.cursor()
    try:
        # Readers keep reading while the demo loader or a test writes.
        cur.execute("PRAGMA journal_mode=WAL")
        cur.execute("PRAGMA synchronous=NORMAL")
    finally:
        cur.close()


def _make_engine(url: str) -> Engine:
    u = make_url(url)
    backend = u.get_backend_name()
    if backend == "sqlite":
        db = u.database or ""
        eng = create_engine(url)
        if db and db != ":memory:":
            if Path(db) == DEFAULT_SQLITE_PATH:
                @event.listens_for(eng, "do_connect")
                def _make_folder(*_args):
                    DEFAULT_SQLITE_PATH.parent.mkdir(parents=True, exist_ok=True)

            event.listen(eng, "connect", _sqlite_on_connect)
        return eng
    if backend in ("mysql", "mariadb") and "charset" not in u.query:
        url = u.update_query_dict({"charset": MYSQL_CHARSET})  # four-byte characters too
    if backend == "clickhouse":
        if "connect_timeout" not in u.query:
            url = u.update_query_dict({"connect_timeout": "5"})
        # The driver connects per statement (the dialect's cursor closes its connection): a pre-ping
        # would cost one more connection per checkout and find nothing.
        return create_engine(url, pool_size=10, max_overflow=20)
    connect_args = {}
    if backend in ("postgresql", "mysql", "mariadb"):
        # A server that is down must fail the request quickly, not hang the worker.
        connect_args["connect_timeout"] = 5
    # Check each pooled connection before use: after a server restart the stale
    # connections are replaced instead of failing every worker once.
    return create_engine(url, pool_pre_ping=True, pool_size=10, max_overflow=20,
                         connect_args=connect_args)


def engine(url: Optional[str] = None) -> Engine:
    """The cached engine of `url`, by default of the URL the model uses now."""
    key = normalize_url(url) if url is not None else database_url()
    eng = _engines.get(key)
    if eng is None:
        with _lock:
            eng = _engines.get(key)
            if eng is None:
                eng = _engines[key] = _make_engine(key)
    return eng


def configure(url: Optional[str]) -> Engine:
    """Point the model at `url` from now on (None: back to the environment/default)."""
    global _configured
    _configured = normalize_url(url) if url is not None else None
    return engine()


def dispose(url: Optional[str] = None) -> None:
    """Close the pooled connections of `url` (default: all) and forget the engine(s)."""
    with _lock:
        if url is None:
            victims = list(_engines.values())
            _engines.clear()
        else:
            eng = _engines.pop(normalize_url(url), None)
            victims = [eng] if eng is not None else []
    for eng in victims:
        eng.dispose()


def create_schema(url: Union[str, Engine, None] = None) -> Engine:
    """Create the table where it is missing, and the indexes a table made by an
    earlier version of this model lacks."""
    eng = url if isinstance(url, Engine) else engine(url)
    if eng.dialect.name == "clickhouse":
        create_clickhouse_schema(eng)
        return eng
    Base.metadata.create_all(eng)
    for ix in TestData.__table__.indexes:
        ix.create(eng, checkfirst=True)
    return eng


# ---------------------------------------------------------------- ClickHouse

CLICKHOUSE_CLUSTER = os.environ.get("ORLITH_CLICKHOUSE_CLUSTER", "orlith")
CLICKHOUSE_LOCAL = TestData.__tablename__ + "_local"

# Whole seconds: the server's DateTime (18.16 has no DateTime64). Without a time zone of its own, so
# that the driver hands back naive times; the servers run in UTC, where every naive time exists once.
_CLICKHOUSE_COLUMNS = """(
    id Int64,
    sernum Nullable(String), area Nullable(String), machine Nullable(String), duttype Nullable(String),
    step_name Nullable(String), result Nullable(String),
    created_at Nullable(DateTime)
)"""

# Each shard keeps its records by month, sorted by unit and time: a window reads only its months, and
# the records of one unit lie together. Keys cannot be nullable on this server version.
_CLICKHOUSE_MERGETREE = ("ENGINE = MergeTree PARTITION BY toYYYYMM(assumeNotNull(created_at)) "
                         "ORDER BY (ifNull(sernum, ''), assumeNotNull(created_at))")

# Sharded by unit: all records of a serial number lie on one shard, so each shard classifies its own
# units and only per-bucket counts leave it.
CLICKHOUSE_SHARDING_KEY = "cityHash64(ifNull(sernum, ''))"


def _quoted(name: str) -> str:
    if not name.replace("_", "").isalnum():
        raise ValueError(f"not a plain name: {name!r}")
    return f"`{name}`"


def clickhouse_shards(url: Union[str, URL], cluster: Optional[str] = None) -> list:
    """The URLs of the shards (first replica each) of `cluster` as the server of `url` knows them, with
    the database of `url`; [] when the server has no such cluster."""
    cluster = CLICKHOUSE_CLUSTER if cluster is None else cluster
    if not cluster:
        return []
    url = make_url(url)
    server = create_engine(url.set(database="default"), poolclass=NullPool)  # the database may not exist yet
    try:
        with server.connect() as conn:
            rows = conn.execute(text("SELECT host_address, port FROM system.clusters WHERE cluster = :c "
                                     "AND replica_num = 1 ORDER BY shard_num"), {"c": cluster}).all()
    finally:
        server.dispose()
    return [url.set(host=host, port=port) for host, port in rows]


def _on_each(urls, *statements: str) -> None:
    for url in urls:
        shard = create_engine(url, poolclass=NullPool)
        try:
            with shard.connect() as conn:
                for sql in statements:
                    conn.execute(text(sql))
        finally:
            shard.dispose()


def create_clickhouse_schema(eng: Engine, cluster: Optional[str] = None) -> None:
    """The database and tables on ClickHouse: on each shard of `cluster` its MergeTree table and the
    Distributed table over all of them; with no cluster (""), or one the server does not know, the one
    server's MergeTree table under the model's name."""
    db = _quoted(eng.url.database or "default")
    cluster = CLICKHOUSE_CLUSTER if cluster is None else cluster
    shards = clickhouse_shards(eng.url, cluster)
    table, local = _quoted(TestData.__tablename__), _quoted(CLICKHOUSE_LOCAL)
    if not shards:
        _on_each([eng.url.set(database="default")], f"CREATE DATABASE IF NOT EXISTS {db}",
                 f"CREATE TABLE IF NOT EXISTS {db}.{table} {_CLICKHOUSE_COLUMNS} {_CLICKHOUSE_MERGETREE}")
        return
    # No distributed DDL without ZooKeeper: each shard gets its tables from here, the Distributed table
    # too, so that a host may connect to any shard.
    distributed = f"ENGINE = Distributed({_quoted(cluster)}, {db}, {local}, {CLICKHOUSE_SHARDING_KEY})"
    _on_each([u.set(database="default") for u in shards], f"CREATE DATABASE IF NOT EXISTS {db}",
             f"CREATE TABLE IF NOT EXISTS {db}.{local} {_CLICKHOUSE_COLUMNS} {_CLICKHOUSE_MERGETREE}",
             f"CREATE TABLE IF NOT EXISTS {db}.{table} {_CLICKHOUSE_COLUMNS} {distributed}")


def drop_schema(url: Union[str, Engine, None] = None) -> None:
    """Drop the table (on ClickHouse: the Distributed table and the shards' own tables)."""
    eng = url if isinstance(url, Engine) else engine(url)
    if eng.dialect.name != "clickhouse":
        TestData.__table__.drop(eng, checkfirst=True)
        return
    db = _quoted(eng.url.database or "default")
    _on_each([u.set(database="default") for u in clickhouse_shards(eng.url) or [eng.url]],
             *(f"DROP TABLE IF EXISTS {db}.{_quoted(n)}" for n in (TestData.__tablename__, CLICKHOUSE_LOCAL)))
