"""Throw-away databases: made, used and dropped on SQLite and the loopback servers."""
import os
import threading

import pytest
from sqlalchemy import inspect, text
from sqlalchemy.exc import OperationalError

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs


@pytest.mark.parametrize("kind", dbs.KINDS)
def test_create_use_and_drop(kind):
    url = dbs.create_database(kind)
    assert inspect(test_data.engine(url)).get_table_names() == []
    dbs.create_schema(url)
    assert inspect(test_data.engine(url)).get_table_names() == ["test_data"]
    dbs.drop_database(url)
    if kind == "sqlite":
        assert not os.path.exists(url[len("sqlite:///"):])
    else:
        with pytest.raises(OperationalError):
            with test_data.engine(url).connect():
                pass
        test_data.dispose(url)


@pytest.mark.parametrize("kind, env", [("postgresql", "ORLITH_POSTGRESQL_SERVER"),
                                       ("mariadb", "ORLITH_MARIADB_SERVER")])
def test_unreachable_server_raises(monkeypatch, kind, env):
    monkeypatch.setenv(env, {"postgresql": "postgresql+psycopg://postgres@127.0.0.1:1",
                             "mariadb": "mysql+mysqldb://root@127.0.0.1:1/"}[kind])
    with pytest.raises(OperationalError):
        dbs.create_database(kind)


@pytest.mark.parametrize("kind, name", [("postgresql", 'x"; DROP DATABASE postgres; --'),
                                        ("mariadb", "a-b"), ("sqlite", "../etc/x"), ("postgresql", "")])
def test_names_must_be_plain(kind, name):
    with pytest.raises(ValueError):
        dbs.create_database(kind, name)


def test_unknown_kind():
    with pytest.raises(ValueError):
        dbs.create_database("oracle")


@pytest.mark.parametrize("kind", ["postgresql", "mariadb"])
def test_drop_ends_sessions_still_attached(kind):
    url = dbs.create_schema(dbs.create_database(kind))
    test_data.configure(url)
    gen = TestData().get_db()
    db = next(gen)
    db.add(TestData(sernum="open transaction"))
    db.flush()
    # another process's pool would hold connections too: a second engine, not ours
    from sqlalchemy import create_engine
    other = create_engine(url)
    other_conn = other.connect()
    other_conn.execute(text("SELECT 1"))
    done = threading.Event()
    t = threading.Thread(target=lambda: (dbs.drop_database(url), done.set()), daemon=True)
    t.start()
    assert done.wait(20), "drop_database hung on attached sessions"
    other_conn.invalidate()
    other.dispose()
    with pytest.raises(StopIteration):
        next(gen)


def test_named_database(request):
    # A name of this process's own: both Pythons' suites run at once on the one server.
    name = f"orlith_named_test_db_{os.getpid()}"
    url = dbs.create_database("postgresql", name)
    request.addfinalizer(lambda: dbs.drop_database(url))
    assert url.endswith("/" + name)
    with pytest.raises(Exception):
        dbs.create_database("postgresql", name)
