"""Databases, the app and record helpers for the analytics tests.

Endpoint tests take `client` (or `db`) and run once per database: SQLite, PostgreSQL and MariaDB on
loopback, each in a database of its own made for the run and dropped after it. A server that cannot be
reached fails the tests that need it. Tests marked `schemas` also run on the tables hosts have (only the
key, created_at and sernum indexed; on MariaDB also text columns under utf8mb4_bin and
utf8mb4_general_ci, and no sernum index at all).
"""
from __future__ import annotations

import itertools
from dataclasses import dataclass
from datetime import datetime

import pytest
from flask import got_request_exception
from sqlalchemy import delete, insert

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs
from refhost.app import create_app

from .schemas import make_table

KINDS = ("sqlite", "postgresql", "mariadb")
PREFIX = "/api/data_visual"
# name -> (kind, indexes, MariaDB collation) of the host tables beside the reference schema
HOST_SCHEMAS = {
    "sqlite-host": ("sqlite", ("created_at", "sernum"), None),
    "postgresql-host": ("postgresql", ("created_at", "sernum"), None),
    "mariadb-host": ("mariadb", ("created_at", "sernum"), "utf8mb4_nopad_bin"),
    "mariadb-bin": ("mariadb", ("created_at", "sernum"), "utf8mb4_bin"),
    "mariadb-general_ci": ("mariadb", ("created_at", "sernum"), "utf8mb4_general_ci"),
    "mariadb-no-sernum-index": ("mariadb", ("created_at",), "utf8mb4_bin"),
}

_serial = itertools.count(1)


def record(sernum="SN1", area="ICT", result="PASS", created_at="2024-03-05 10:00:00", **extra):
    """One test_data row; times may be given as text."""
    if isinstance(created_at, str):
        created_at = datetime.fromisoformat(created_at)
    row = dict(sernum=sernum, area=area, result=result, created_at=created_at,
               machine="M1", duttype="D1", step_name="STEP")
    row.update(extra)
    return row


@dataclass
class Database:
    kind: str
    url: str
    schema: str = "reference"

    def add(self, *rows: dict) -> None:
        rows = [dict(r) for r in rows]
        with test_data.engine(self.url).begin() as conn:
            conn.execute(insert(TestData.__table__), rows)

    def clear(self) -> None:
        with test_data.engine(self.url).begin() as conn:
            conn.execute(delete(TestData.__table__))


def pytest_configure(config):
    config.addinivalue_line("markers", "schemas: also run on the host tables of conftest.HOST_SCHEMAS")


def pytest_generate_tests(metafunc):
    if "database" in metafunc.fixturenames:
        names = list(KINDS)
        if metafunc.definition.get_closest_marker("schemas"):
            names += list(HOST_SCHEMAS)
        metafunc.parametrize("database", names, indirect=True, scope="session")


@pytest.fixture(scope="session")
def database(request):
    name = request.param
    kind, indexes, collation = HOST_SCHEMAS.get(name, (name, None, None))
    url = dbs.create_database(kind)
    if indexes is None:
        dbs.create_schema(url)
    else:
        make_table(url, indexes, collation)
    yield Database(kind, url, "reference" if indexes is None else name)
    dbs.drop_database(url)


@pytest.fixture(scope="session")
def sqlite_database():
    url = dbs.create_database("sqlite")
    dbs.create_schema(url)
    yield Database("sqlite", url)
    dbs.drop_database(url)


def _use(database: Database) -> Database:
    test_data.configure(database.url)
    database.clear()
    return database


@pytest.fixture
def db(database):
    """An empty table on each of the three databases."""
    yield _use(database)
    test_data.configure(None)


@pytest.fixture
def sqlite_db(sqlite_database):
    """An empty table on SQLite, for behaviour that does not depend on the database."""
    yield _use(sqlite_database)
    test_data.configure(None)


class Client:
    """Posts JSON to the route group and returns (status, envelope)."""

    def __init__(self, app):
        self.app = app
        self.http = app.test_client()

    def post(self, route, body=None, **kw):
        if body is not None and "json" not in kw and "data" not in kw:
            kw["json"] = body
        r = self.http.post(PREFIX + route, **kw)
        return r.status_code, r.get_json(silent=True)


# The route group's own answers: the framework's error pages stay the framework's (no host envelopes).
@pytest.fixture
def client(db):
    return Client(create_app(json_errors=False))


@pytest.fixture
def sqlite_client(sqlite_db):
    return Client(create_app(json_errors=False))


@pytest.fixture
def sessions(monkeypatch):
    """Counts sessions handed out by get_db and how many of the generators ran to their end."""
    stats = {"opened": 0, "released": 0}
    original = TestData.get_db

    def get_db(self):
        gen = original(self)
        db = next(gen)
        stats["opened"] += 1
        try:
            yield db
            stats["released"] += 1  # reached only when the handler advances the generator again
        finally:
            gen.close()

    monkeypatch.setattr(TestData, "get_db", get_db)
    return stats


@pytest.fixture
def raised():
    """Exceptions that reached the framework while the test ran."""
    seen = []

    def note(sender, exception, **_):
        seen.append(exception)

    got_request_exception.connect(note)
    yield seen
    got_request_exception.disconnect(note)
