"""Pooled connections are checked before use: a server that dropped them (restart,
timeout, admin) costs no request, and a server that is down fails requests only
while it is down."""
import pytest
from sqlalchemy import text
from sqlalchemy.exc import OperationalError

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs


def _count():
    gen = TestData().get_db()
    db = next(gen)
    try:
        return db.query(TestData).count()
    finally:
        next(gen, None)


@pytest.fixture(params=["postgresql", "mariadb"])
def server_url(request):
    url = dbs.create_schema(dbs.create_database(request.param))
    yield url
    dbs.drop_database(url)


def test_connections_dropped_by_the_server_are_replaced(server_url):
    eng = test_data.configure(server_url)
    # fill the pool with several connections
    gens = [TestData().get_db() for _ in range(4)]
    sessions = [next(g) for g in gens]
    for s in sessions:
        s.execute(text("SELECT 1"))
    for g in gens:
        next(g, None)
    assert eng.pool.checkedin() >= 4
    assert dbs.kill_connections(server_url) >= 4
    for _ in range(8):  # every pooled connection is dead; none of them fails a request
        assert _count() == 0


def test_requests_fail_while_down_and_succeed_after(server_url):
    assert _count_at(server_url) == 0
    down = server_url.replace(":5432/", ":1/").replace(":3306/", ":1/")
    test_data.configure(down)
    for _ in range(3):
        with pytest.raises(OperationalError):
            _count()
    test_data.configure(server_url)
    assert _count() == 0
    test_data.dispose(down)


def _count_at(url):
    test_data.configure(url)
    return _count()


@pytest.mark.parametrize("work", ["write", "read"])
@pytest.mark.parametrize("query_after", [False, True])
def test_release_after_the_server_dropped_the_session_is_quiet(server_url, work, query_after):
    eng = test_data.configure(server_url)
    gen = TestData().get_db()
    db = next(gen)
    if work == "write":
        db.add(TestData(sernum="lost"))
        db.flush()
    else:
        db.execute(text("SELECT 1"))
    # the server goes away between the request's last query and the release
    dbs.kill_connections(server_url)
    if query_after:
        with pytest.raises(OperationalError):
            db.query(TestData).count()  # the request's own failure
    with pytest.raises(StopIteration):
        next(gen)  # releasing raises nothing more
    assert eng.pool.checkedout() == 0
    assert _count() == 0
