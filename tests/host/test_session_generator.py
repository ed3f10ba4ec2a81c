"""TestData().get_db(): one session per generator, closed when the generator is advanced."""
import os
from pathlib import Path

import pytest
from sqlalchemy import text
from sqlalchemy.exc import OperationalError
from sqlalchemy.orm import Session

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData


def _end_by_next(gen):
    with pytest.raises(StopIteration):
        next(gen)


def _end_by_close(gen):
    gen.close()


def _end_by_throw(gen):
    with pytest.raises(RuntimeError):
        gen.throw(RuntimeError("handler failed"))


@pytest.mark.parametrize("end", [_end_by_next, _end_by_close, _end_by_throw])
def test_session_is_closed_when_the_generator_ends(sqlite_url, end):
    eng = test_data.configure(sqlite_url)
    gen = TestData().get_db()
    db = next(gen)
    assert isinstance(db, Session) and db.get_bind() is eng
    db.add(TestData(sernum="A"))
    db.flush()  # holds a connection and an open transaction
    assert eng.pool.checkedout() == 1
    end(gen)
    assert eng.pool.checkedout() == 0
    assert not db.in_transaction()
    # the uncommitted row went with the closed session
    with eng.connect() as conn:
        assert conn.execute(text("SELECT count(*) FROM test_data")).scalar_one() == 0


def test_each_generator_hands_out_its_own_session(sqlite_url):
    test_data.configure(sqlite_url)
    g1, g2 = TestData().get_db(), TestData().get_db()
    s1, s2 = next(g1), next(g2)
    assert s1 is not s2
    next(g1, None), next(g2, None)


def _count():
    gen = TestData().get_db()
    db = next(gen)
    try:
        return db.query(TestData).count()
    finally:
        next(gen, None)


def test_configure_switches_the_database_at_run_time(tmp_path, monkeypatch):
    urls = []
    for i, n in enumerate((2, 5)):
        url = f"sqlite:///{tmp_path}/db{i}.sqlite"
        test_data.create_schema(url)
        with test_data.engine(url).begin() as conn:
            conn.execute(TestData.__table__.insert(), [{"sernum": str(k)} for k in range(n)])
        urls.append(url)
    monkeypatch.setenv(test_data.ENV_VAR, urls[1])
    test_data.configure(urls[0])
    assert _count() == 2
    test_data.configure(None)  # back to the environment
    assert test_data.database_url() == urls[1] and _count() == 5
    test_data.configure(urls[0])
    assert _count() == 2
    for url in urls:
        test_data.dispose(url)


def test_default_database_is_an_absolute_file_whatever_the_cwd(tmp_path, monkeypatch):
    monkeypatch.delenv(test_data.ENV_VAR, raising=False)
    monkeypatch.chdir(tmp_path)
    test_data.configure(None)
    url = test_data.database_url()
    path = Path(url[len("sqlite:///"):])
    assert url.startswith("sqlite:///") and path.is_absolute()
    assert path == Path(test_data.__file__).resolve().parents[3] / "var" / "orlith.sqlite"


def test_relative_sqlite_path_is_anchored_once(tmp_path, monkeypatch):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    monkeypatch.chdir(tmp_path / "a")
    test_data.configure("sqlite:///rel.sqlite")
    monkeypatch.chdir(tmp_path / "b")  # as the shell session does
    test_data.create_schema()
    assert (tmp_path / "a" / "rel.sqlite").exists() and not (tmp_path / "b" / "rel.sqlite").exists()
    test_data.dispose()


@pytest.mark.parametrize("url", [
    "postgresql+psycopg://postgres@127.0.0.1:1/none",
    "mysql+mysqldb://root@127.0.0.1:1/none?charset=utf8mb4",
])
def test_unreachable_database_fails_the_query_not_the_session(url):
    test_data.configure(url)
    gen = TestData().get_db()
    db = next(gen)  # handing out the session needs no connection yet
    with pytest.raises(OperationalError):
        db.query(TestData).count()
    with pytest.raises(StopIteration):
        next(gen)
    test_data.dispose(url)
