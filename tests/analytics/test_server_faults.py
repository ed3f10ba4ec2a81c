"""The database connection killed while a trend window streams: the 500 envelope, the session
released, the process serving the next request as before.

Only the backend of the request's own connection is ended (pg_terminate_backend, KILL); the shared
servers keep running.
"""
from __future__ import annotations

from datetime import datetime, timedelta

import MySQLdb.cursors
import psutil
import psycopg
import pytest
from sqlalchemy import create_engine, event, insert, text
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs
from refhost.app import create_app

from .conftest import PREFIX
from .counting import counted_sessions  # noqa: F401  (fixture)

# 150 chunks of the stream, about 18 MB: more than the sockets hold, so that the server has not sent
# the whole window yet when the connection is ended after the first chunk.
ROWS = 300_000
T0 = datetime(2024, 6, 1, 0, 0, 0)


@pytest.fixture(scope="module", params=["postgresql", "mariadb"])
def server(request):
    url = dbs.create_database(request.param)
    dbs.create_schema(url)
    rows = [dict(sernum=f"SN{i % 997}", area=("ICT", "FCT")[i % 2], result=("PASS", "FAIL")[i % 3 == 0],
                 created_at=T0 + timedelta(seconds=i / 4), machine="M", duttype="D", step_name="S")
            for i in range(ROWS)]
    with test_data.engine(url).begin() as conn:
        conn.execute(insert(TestData.__table__), rows)
    yield request.param, url
    test_data.configure(None)
    dbs.drop_database(url)


class Killer:
    """Ends the backend of the streaming connection after the first chunk has been fetched."""

    def __init__(self, kind, url):
        self.kind, self.admin = kind, create_engine(url, poolclass=NullPool, isolation_level="AUTOCOMMIT")
        self.armed, self.chunks_before_kill, self.killed = False, 0, None

    def maybe_kill(self, backend, fetched):
        if not self.armed:
            return
        if fetched == 0:
            return
        self.armed, self.chunks_before_kill, self.killed = False, fetched, backend
        with self.admin.connect() as c:
            if self.kind == "postgresql":
                assert c.execute(text("SELECT pg_terminate_backend(:p)"), {"p": backend}).scalar()
            else:
                c.execute(text(f"KILL {int(backend)}"))


@pytest.fixture
def killer(server, monkeypatch):
    kind, url = server
    k = Killer(kind, url)
    engine = test_data.configure(url)
    if kind == "postgresql":
        class Cursor(psycopg.ServerCursor):
            def fetchmany(self, size=0):
                self._fetched = getattr(self, "_fetched", 0)
                k.maybe_kill(self.connection.info.backend_pid, self._fetched)
                self._fetched += 1
                return super().fetchmany(size)

        def arm(dbapi_connection, record, proxy):
            dbapi_connection.server_cursor_factory = Cursor

        event.listen(engine, "checkout", arm)
        yield k
        event.remove(engine, "checkout", arm)
    else:
        class Cursor(MySQLdb.cursors.SSCursor):
            fetched = 0

            def fetchmany(self, size=None):
                k.maybe_kill(self.connection.thread_id(), self.fetched)
                self.fetched += 1
                return super().fetchmany(size)

        monkeypatch.setattr(engine.dialect, "_sscursor", Cursor)
        yield k
    k.admin.dispose()


BODIES = {
    "/overall": {"start_time": "2024-06-01", "end_time": "2024-06-02", "time_unit": "day"},
    "/hourly": {"end_time": "2024-06-01 23:59:59"},
}


@pytest.mark.parametrize("route", list(BODIES))
def test_connection_killed_mid_stream(killer, counted_sessions, route, capfd):
    app = create_app()
    app.config["DATA_VISUAL_TREND_COUNTING"] = "stream"  # the path that reads the window in chunks
    http = app.test_client()
    good = http.post(PREFIX + route, json=BODIES[route])
    assert good.status_code == 200
    threads = psutil.Process().num_threads()

    killer.armed = True
    r = http.post(PREFIX + route, json=BODIES[route])
    assert killer.killed is not None and killer.chunks_before_kill >= 1, "the kill did not land mid-stream"
    assert r.status_code == 500
    body = r.get_json()
    assert body["status"] is False and body["data"] is None
    assert "the request cost " in body["time"]
    assert "Traceback" in capfd.readouterr().err  # the trace goes to standard error

    # Every session handed out was released, and the next request is served from a fresh connection.
    assert counted_sessions["opened"] == counted_sessions["released"] == 2
    again = http.post(PREFIX + route, json=BODIES[route])
    assert again.status_code == 200
    assert again.get_json()["data"] == good.get_json()["data"]
    assert counted_sessions["opened"] == counted_sessions["released"] == 3
    # No native worker is left behind by the broken stream.
    assert psutil.Process().num_threads() <= threads
