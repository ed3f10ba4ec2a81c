"""The reference host on the two-shard ClickHouse cluster: schema, ids, a station's writes, the demo loader."""
from __future__ import annotations

import subprocess
import sys
import threading
import time
from datetime import datetime

import pytest
from sqlalchemy import create_engine, func, inspect, select, text
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import cluster, dbs

HOST = cluster.ROOT.parents[1] / "host"


@pytest.fixture
def ch_url():
    down = [s.number for s in cluster.SHARDS if not cluster.answers(s)]
    if down:
        pytest.fail(f"ClickHouse shard(s) {down} do not answer: ./dev clickhouse start", pytrace=False)
    url = dbs.create_database("clickhouse")
    try:
        yield url
    finally:
        dbs.drop_database(url)


def on_shards(url, sql):
    out = []
    for u in test_data.clickhouse_shards(url):
        eng = create_engine(u, poolclass=NullPool)
        with eng.connect() as conn:
            out.append(conn.execute(text(sql)).all())
        eng.dispose()
    return out


def wait_for(fn, want, timeout=20.0):
    deadline = time.monotonic() + timeout
    while (got := fn()) != want and time.monotonic() < deadline:
        time.sleep(0.1)
    return got


def test_schema_on_every_shard_and_units_on_one(ch_url):
    dbs.create_schema(ch_url)
    dbs.create_schema(ch_url)  # again: nothing to do
    for tables in on_shards(ch_url, "SELECT name, engine FROM system.tables WHERE database = currentDatabase() "
                                    "ORDER BY name"):
        assert tables == [("test_data", "Distributed"), ("test_data_local", "MergeTree")]
    with test_data.engine(ch_url).connect() as conn:
        conn.execution_options(settings={"insert_distributed_sync": 1}).execute(
            TestData.__table__.insert(),
            [dict(id=i, sernum=f"SN{i % 50}", area="ICT", result="PASS", created_at=datetime(2024, 3, 5, 10))
             for i in range(1, 1001)])
    per_shard = [dict(rows) for rows in on_shards(ch_url, "SELECT sernum, count() FROM test_data_local GROUP BY sernum")]
    assert all(per_shard), "both shards hold units"
    assert not set(per_shard[0]) & set(per_shard[1]), "a unit's records lie on one shard"
    assert sum(sum(d.values()) for d in per_shard) == 1000
    assert inspect(test_data.engine(ch_url)).has_table("test_data")


def test_station_writes_one_record_at_a_time(ch_url):
    """As a station writes: a session, one TestData, commit; from several threads at once."""
    dbs.create_schema(ch_url)
    test_data.configure(ch_url)
    written = []

    def station(n):
        for i in range(40):
            gen = TestData().get_db()
            db = next(gen)
            record = TestData(sernum=f"ST{n}-{i % 5}", area="FCT", machine=f"M{n}", duttype="D1",
                              step_name="POWER_ON", result="PASS", created_at=datetime(2024, 3, 5, 10, 0, 0, 750000))
            db.add(record)
            db.commit()
            written.append(record.id)
            gen.close()

    # 18.16 makes a Distributed table's queue folder at the first write to each shard, and two first
    # writes at once can race on it ("File exists"): the line's first record comes alone.
    station(4)
    threads = [threading.Thread(target=station, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(set(written)) == len(written) == 200
    # The rows reach the shards in batches, shortly after the commit.
    eng = test_data.engine(ch_url)

    def seen():
        with eng.connect() as conn:
            return tuple(conn.execute(select(func.count(), func.count(func.distinct(TestData.id)))).one())
    assert wait_for(seen, (200, 200)) == (200, 200)
    with eng.connect() as conn:
        at, = conn.execute(select(TestData.created_at).limit(1)).one()
    assert at == datetime(2024, 3, 5, 10, 0, 0)  # whole seconds, naive


def test_ids_grow_within_a_process():
    a = test_data.new_ids(3)
    b = test_data.new_ids(1)
    assert list(a) == sorted(a) and len(set(a)) == 3 and b[0] > a[-1]
    assert 0 < a[0] < 1 << 63


def test_demo_loads_into_the_cluster(ch_url):
    out = subprocess.run([sys.executable, "-m", "refhost.demo", "--url", ch_url, "--days", "3", "--units", "2000",
                          "--end", "2026-12-22"], cwd=HOST, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    loaded = int(out.stdout.split("loaded ")[1].split()[0])
    with test_data.engine(ch_url).connect() as conn:
        assert conn.execute(text("SELECT count(), uniqExact(id) FROM test_data")).one() == (loaded, loaded)
    # Blocks, not rows: a handful of parts per shard.
    for (parts,), in on_shards(ch_url, "SELECT count() FROM system.parts WHERE database = currentDatabase() "
                                       "AND table = 'test_data_local' AND active"):
        assert 0 < parts <= 4
