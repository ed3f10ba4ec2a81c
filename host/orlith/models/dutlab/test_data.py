"""Test-step results of the DUT lab and the database session that hands them out.

The database comes from ORLITH_DATABASE_URL; without it the host uses an embedded
SQLite file at an absolute path next to this package tree (host/var/orlith.sqlite),
so nothing depends on the process's working directory (the shell sessions change it).

    postgresql+psycopg://postgres@127.0.0.1:5432/orlith
    mysql+mysqldb://root@127.0.0.1:3306/orlith?charset=utf8mb4
    sqlite:////abs/path/orlith.sqlite

Engines are made on first use and cached per URL. `configure(url)` switches the
engine the model uses at run time; `engine()` gives the current one.
"""
from __future__ import annotations

import os
import threading
from datetime import datetime
from pathlib import Path
from typing import Iterator, Optional, Union

from sqlalchemy import DateTime, Index, Integer, String, create_engine, event
from sqlalchemy.dialects import mysql
from sqlalchemy.engine import Engine, make_url
from sqlalchemy.exc import DBAPIError
from sqlalchemy.orm import DeclarativeBase, Mapped, Session, mapped_column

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
        db = Session(engine())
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
    Base.metadata.create_all(eng)
    for ix in TestData.__table__.indexes:
        ix.create(eng, checkfirst=True)
    return eng
