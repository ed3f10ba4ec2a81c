"""A ClickHouse shard stopped while a request runs on it: the 500 envelope with its trace, every session released,
and after the shard is back the next request answers as before.

The shard is killed as a crash would (its server is found by its port, whichever checkout started it)
once the request's per-unit stage shows in its process list, and started again at once with its own
command line: the cluster's ports are shared by every checkout on the machine.
"""
from __future__ import annotations

import threading
import time

import pytest
from sqlalchemy import create_engine, text
from sqlalchemy.engine import make_url
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from refhost import dbs
from refhost.app import create_app
from tests.analytics.conftest import PREFIX
from tests.analytics.counting import counted_sessions  # noqa: F401  (fixture)
from tests.clickhouse import kit

RECORDS = 3_000_000
BODY = {"start_time": "2024-06-01", "end_time": "2024-06-30", "time_unit": "day"}


@pytest.fixture(scope="module")
def busy():
    """A month of records made by the server itself; the model's URL runs each statement on one thread,
    so that the per-unit stage lasts long enough to be caught."""
    database = kit.make_database()
    with test_data.engine(database.url).connect() as conn:
        conn.execution_options(settings=kit.SYNC).execute(text(
            "INSERT INTO test_data (id, sernum, area, machine, duttype, step_name, result, created_at) "
            "SELECT number, concat('SN', toString(intDiv(number, 8))), ['ICT', 'FCT', 'PACK'][number % 3 + 1], "
            "'M1', 'D1', 'S', if(number % 17 = 0, 'FAIL', 'PASS'), "
            "toDateTime('2024-06-01 00:00:00') + intDiv(number * 86400 * 29, :n) FROM numbers(:n)"), {"n": RECORDS})
    url = make_url(database.url).update_query_dict({"max_threads": "1"}).render_as_string(hide_password=False)
    yield url
    test_data.configure(None)
    dbs.drop_database(database.url)


def running_on(shard_url, needle):
    eng = create_engine(shard_url, poolclass=NullPool)
    try:
        with eng.connect() as conn:
            return conn.execute(text("SELECT count() FROM system.processes WHERE position(query, :q) > 0 "
                                     "AND query NOT LIKE '%system.processes%'"), {"q": needle}).scalar()
    finally:
        eng.dispose()


def test_a_shard_stopped_mid_request(busy, counted_sessions, capfd):
    test_data.configure(busy)
    app = create_app()
    app.config["DATA_VISUAL_TREND_COUNTING"] = "database"
    http = app.test_client()
    good = http.post(PREFIX + "/overall", json=BODY)
    assert good.status_code == 200 and sum(good.get_json()["data"]["total_count"]) == RECORDS // 8

    shard = test_data.clickhouse_shards(busy)[1]
    server = kit.server_on(shard.port)
    answer = {}
    request = threading.Thread(target=lambda: answer.update(r=http.post(PREFIX + "/overall", json=BODY)))
    capfd.readouterr()
    try:
        request.start()
        deadline = time.monotonic() + 30
        while not running_on(shard.set(database="default"), "arraySort(groupArray"):
            assert request.is_alive() and time.monotonic() < deadline, "the request ended before the shard saw it"
            time.sleep(0.01)
        server.kill()
        request.join(60)
    finally:
        assert server.start(), "the shard did not come back"
    assert not request.is_alive()
    r = answer["r"]
    assert r.status_code == 500
    body = r.get_json()
    assert body["status"] is False and body["data"] is None and "the request cost " in body["time"]
    err = capfd.readouterr().err
    assert "get_overall_data failed" in err and "Traceback" in err and str(shard.port) in err
    assert counted_sessions["opened"] == counted_sessions["released"] == 2

    again = http.post(PREFIX + "/overall", json=BODY)
    assert again.status_code == 200 and again.get_json()["data"] == good.get_json()["data"]
    assert counted_sessions["opened"] == counted_sessions["released"] == 3
