"""Throw-away databases for tests and benchmarks, on SQLite and the loopback servers.

    url = create_database("postgresql")      # or "sqlite", "mariadb", "clickhouse"
    create_schema(url)
    ...
    drop_database(url)

The servers default to this machine's loopback ones (PostgreSQL: user postgres, trust;
MariaDB: user root, no password; ClickHouse: shard 1 of the cluster of refhost/cluster.py);
ORLITH_POSTGRESQL_SERVER / ORLITH_MARIADB_SERVER / ORLITH_CLICKHOUSE_SERVER name others (a URL
without database). A server that cannot be reached raises. On ClickHouse a database is made on
every shard of the cluster (test_data.CLICKHOUSE_CLUSTER) and dropped on every shard.
"""
from __future__ import annotations

import os
import re
import tempfile
import uuid
from pathlib import Path
from typing import Optional

from sqlalchemy import create_engine, text
from sqlalchemy.engine import URL, make_url
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from refhost import cluster

POSTGRESQL_SERVER = "postgresql+psycopg://postgres@127.0.0.1:5432"
MARIADB_SERVER = "mysql+mysqldb://root@127.0.0.1:3306/?charset=utf8mb4"
CLICKHOUSE_SERVER = cluster.SHARDS[0].url
# The kinds every database test runs on; ClickHouse is a kind of its own (its tests name it), since its
# schema is several tables on several servers.
KINDS = ("sqlite", "postgresql", "mariadb")
ALL_KINDS = KINDS + ("clickhouse",)
_ALIASES = {"sqlite": "sqlite", "postgresql": "postgresql", "postgres": "postgresql", "pg": "postgresql",
            "mariadb": "mariadb", "mysql": "mariadb", "clickhouse": "clickhouse"}
_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_]{0,62}$")


def _kind(kind: str) -> str:
    try:
        return _ALIASES[kind.lower()]
    except (KeyError, AttributeError):
        raise ValueError(f"unknown database kind {kind!r}; one of {', '.join(ALL_KINDS)}") from None


def server_url(kind: str, database: str = "") -> URL:
    """URL of the server of `kind`, pointing at `database` (empty: the server itself)."""
    kind = _kind(kind)
    if kind == "postgresql":
        base = make_url(os.environ.get("ORLITH_POSTGRESQL_SERVER") or POSTGRESQL_SERVER)
        return base.set(database=database or "postgres")
    if kind == "mariadb":
        base = make_url(os.environ.get("ORLITH_MARIADB_SERVER") or MARIADB_SERVER)
        if "charset" not in base.query:
            base = base.update_query_dict({"charset": "utf8mb4"})
        return base._replace(database=database or None)
    if kind == "clickhouse":
        base = make_url(os.environ.get("ORLITH_CLICKHOUSE_SERVER") or CLICKHOUSE_SERVER)
        return base.set(database=database or "default")
    raise ValueError("SQLite has no server")


def _admin(kind: str, server: Optional[URL] = None):
    """An engine on the server itself (default: the configured server of `kind`), outside transactions."""
    return create_engine(server if server is not None else server_url(kind), poolclass=NullPool,
                         isolation_level="AUTOCOMMIT", connect_args={"connect_timeout": 5})


def _create(conn, kind: str, name: str) -> None:
    """CREATE DATABASE `name` (a checked plain name): UTF-8; on MariaDB the exact collation of the model."""
    if kind == "postgresql":
        conn.execute(text(f"CREATE DATABASE \"{name}\" ENCODING 'UTF8' TEMPLATE template0"))
    else:
        conn.execute(text(f"CREATE DATABASE `{name}` CHARACTER SET {test_data.MYSQL_CHARSET} "
                          f"COLLATE {test_data.MYSQL_COLLATION}"))


def _render(u: URL) -> str:
    return u.render_as_string(hide_password=False)


def create_database(kind: str, name: Optional[str] = None) -> str:
    """Make an empty database of `kind` ("sqlite", "postgresql", "mariadb", "clickhouse") and return its URL.

    SQLite: a new file in the temporary directory. Servers: CREATE DATABASE `name`
    (default a fresh orlith_test_<hex>); on MariaDB in utf8mb4 with the exact collation of the model.
    """
    kind = _kind(kind)
    if name is not None and not _NAME.match(name):
        raise ValueError(f"not a plain database name: {name!r}")
    if kind == "sqlite":
        if name is None:
            fd, path = tempfile.mkstemp(prefix="orlith_test_", suffix=".sqlite")
            os.close(fd)  # an empty file is an empty SQLite database
        else:
            path = os.path.join(tempfile.gettempdir(), name + ".sqlite")
            if os.path.exists(path):
                raise FileExistsError(path)
        return "sqlite:///" + path
    name = name or "orlith_test_" + uuid.uuid4().hex[:12]
    if kind == "clickhouse":
        _clickhouse_each(server_url(kind), f"CREATE DATABASE `{name}`")
        return _render(server_url(kind, name))
    eng = _admin(kind)
    try:
        with eng.connect() as conn:
            _create(conn, kind, name)
    finally:
        eng.dispose()
    return _render(server_url(kind, name))


def drop_database(url: str) -> None:
    """Drop the database of `url` (a file for SQLite), closing this process's
    connections to it first and ending other sessions still attached."""
    test_data.dispose(url)
    u = make_url(url)
    backend = u.get_backend_name()
    if backend == "sqlite":
        db = u.database or ""
        if db and db != ":memory:":
            for suffix in ("", "-wal", "-shm", "-journal"):
                Path(db + suffix).unlink(missing_ok=True)
        return
    name = u.database
    if not name or not _NAME.match(name):
        raise ValueError(f"not a plain database name: {name!r}")
    if backend == "clickhouse":
        _clickhouse_each(u.set(database="default"), f"DROP DATABASE IF EXISTS `{name}`")
        return
    kind = "postgresql" if backend == "postgresql" else "mariadb"
    kill_connections(url)
    eng = _admin(kind)
    try:
        with eng.connect() as conn:
            if kind == "postgresql":
                conn.execute(text(f'DROP DATABASE IF EXISTS "{name}" WITH (FORCE)'))
            else:
                conn.execute(text(f"DROP DATABASE IF EXISTS `{name}`"))
    finally:
        eng.dispose()


def kill_connections(url: str) -> int:
    """End every server session attached to the database of `url` (as a server
    restart would), except the one doing it; returns how many were ended."""
    u = make_url(url)
    backend = u.get_backend_name()
    if backend in ("sqlite", "clickhouse"):
        return 0  # ClickHouse keeps no session between statements: the driver connects for each
    kind = "postgresql" if backend == "postgresql" else "mariadb"
    eng = _admin(kind)
    try:
        with eng.connect() as conn:
            if kind == "postgresql":
                return len(conn.execute(
                    text("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                         "WHERE datname = :db AND pid <> pg_backend_pid()"), {"db": u.database}).all())
            ids = conn.execute(
                text("SELECT id FROM information_schema.processlist "
                     "WHERE db = :db AND id <> CONNECTION_ID()"), {"db": u.database}).scalars().all()
            n = 0
            for pid in ids:
                try:
                    conn.execute(text(f"KILL {int(pid)}"))
                    n += 1
                except Exception:
                    pass  # it ended on its own meanwhile
            return n
    finally:
        eng.dispose()


def ensure_database(url: str) -> bool:
    """Create the database that `url` names on its own server when it does not exist
    yet (SQLite: nothing to do, the file is made on first use). True when created."""
    u = make_url(url)
    backend = u.get_backend_name()
    if backend == "sqlite":
        return False
    name = u.database
    if not name or not _NAME.match(name):
        raise ValueError(f"not a plain database name: {name!r}")
    if backend == "clickhouse":
        return False  # create_schema makes the database on every shard
    kind = "postgresql" if backend == "postgresql" else "mariadb"
    server = u._replace(database="postgres" if kind == "postgresql" else None)
    if kind == "mariadb" and "charset" not in server.query:
        server = server.update_query_dict({"charset": "utf8mb4"})
    exists = ("SELECT 1 FROM pg_database WHERE datname = :n" if kind == "postgresql"
              else "SELECT 1 FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = :n")
    eng = _admin(kind, server)
    try:
        with eng.connect() as conn:
            if conn.execute(text(exists), {"n": name}).first():
                return False
            _create(conn, kind, name)
        return True
    finally:
        eng.dispose()


def _clickhouse_each(server: URL, sql: str) -> None:
    """Run `sql` on every shard of the cluster that `server` belongs to (on `server` alone without one)."""
    for url in test_data.clickhouse_shards(server) or [server]:
        eng = create_engine(url.set(database="default"), poolclass=NullPool)
        try:
            with eng.connect() as conn:
                conn.execute(text(sql))
        finally:
            eng.dispose()


def create_schema(url: str) -> str:
    """Create the test_data table and its indexes in the database of `url`; returns `url`."""
    test_data.create_schema(url)
    return url
