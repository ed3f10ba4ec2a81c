"""What the routes do on ClickHouse beyond the suite's cases: one statement each, where the per-unit stage
runs for each way a table can be sharded, records without a time, a model the statements cannot read."""
from __future__ import annotations

from contextlib import contextmanager
from datetime import datetime

import pytest
from sqlalchemy import DateTime, String, TypeDecorator, create_engine, event, text
from sqlalchemy.pool import NullPool

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import cluster, dbs
from refhost.app import create_app
from tests.analytics import question_records as qr, question_rules as rules, unit_list_rules as listing
from tests.analytics.conftest import Client, record, sessions  # noqa: F401  (fixture)
from tests.analytics.test_overall import exact
from tests.clickhouse import kinds
from tests.clickhouse.kit import ClickHouseDatabase

W = qr.WINDOW
UNITS_OF_A_BAR = {**W, "label": "2024-12-31", "verdict": "fail"}
# (route, body) by case id: each route, /units also with the selectors and orders of the drill-downs.
ROUTES = {
    "/options": ("/options", W), "/overall": ("/overall", {**W, "time_unit": "week"}),
    "/hourly": ("/hourly", {"end_time": "2025-01-01 10:30:00"}), "/defect": ("/defect", W),
    "/pareto": ("/pareto", W), "/stations": ("/stations", W), "/retest": ("/retest", W),
    "/units": ("/units", UNITS_OF_A_BAR),
    "/units a retest outcome by machine": ("/units", {**W, "retest": "retested", "sort": "machine", "order": "desc"}),
    "/units a station in a bar": ("/units", {**W, "station": "", "label": "2024-12-31", "verdict": "fail"}),
    "/area_order": ("/area_order", W),
}
# Lists of /units the drill-downs ask for, each against the plain rules.
DRILL_DOWNS = [
    {"step": "R12", "sort": "duttype", "order": "desc"},
    {"retest": "recovered", "sort": "first_at", "order": "desc"},
    {"station": "", "sort": "records", "order": "desc", "limit": 7, "offset": 7},
    {"station": "QM-7", "station_kind": "duttype", "verdict": "pass", "sort": "last_at"},
]


@contextmanager
def statements(url):
    """The statements sent while the block runs, each with the settings it carried."""
    seen = []

    def note(conn, cursor, statement, parameters, context, executemany):
        seen.append((statement, (context.execution_options.get("settings") or {}) if context else {}))

    eng = test_data.engine(url)
    event.listen(eng, "before_cursor_execute", note)
    try:
        yield seen
    finally:
        event.remove(eng, "before_cursor_execute", note)


@pytest.fixture
def cluster_db(clickhouse_database):
    db = kinds.ClusterRoutes(clickhouse_database)
    db.clear()
    test_data.configure(db.url)
    yield db
    test_data.configure(None)


def post(route, body, counting=None):
    app = create_app()
    if counting:
        app.config["DATA_VISUAL_TREND_COUNTING"] = counting
    return Client(app).post(route, body)


@pytest.mark.parametrize("case", ROUTES)
def test_one_statement_per_route_and_nothing_streamed(cluster_db, case):
    route, body = ROUTES[case]
    cluster_db.add(*qr.generated(3))
    with statements(cluster_db.url) as seen:
        status, answer = post(route, body)
    assert status == 200
    assert route != "/units" or answer["data"]["units"], "a page of no units has no groups to read"
    lookups = [s for s, _ in seen if "system.tables" in s]
    records = [(s, settings) for s, settings in seen if "system.tables" not in s]
    # /units: the bucket, then its page's groups; the question routes ask how the table is sharded first.
    assert len(records) == (2 if route == "/units" else 1), records
    assert len(lookups) == (0 if route in ("/options", "/defect", "/pareto") else 1)
    for statement, settings in records:
        assert "GROUP BY" in statement or route == "/options"
        per_shard = settings.get("distributed_group_by_no_merge") == 1
        assert per_shard == (route not in ("/options", "/defect")), (route, settings)


SHARDING = {
    # key -> whether each unit's records stay on one shard
    "cityHash64(ifNull(sernum, ''))": True,
    "sipHash64(assumeNotNull(`sernum`))": True,
    "rand()": False,
    "cityHash64(ifNull(area, ''))": False,
    "cityHash64(ifNull(sernum, '')) + rand()": False,
}
COLUMNS = kinds.CHDB_COLUMNS.replace("DateTime64(6)", "DateTime")
LOCAL = kinds.CHDB_ENGINE


def sharded_database(key):
    """A throw-away database whose test_data is a Distributed table over both shards with `key`; a key
    of None gives one server's MergeTree table."""
    url = dbs.create_database("clickhouse")
    shards = test_data.clickhouse_shards(url) if key else [test_data.engine(url).url]
    for u in shards:
        eng = create_engine(u, poolclass=NullPool)
        with eng.connect() as conn:
            if key is None:
                conn.execute(text(f"CREATE TABLE test_data {COLUMNS} {LOCAL}"))
                continue
            conn.execute(text(f"CREATE TABLE test_data_local {COLUMNS} {LOCAL}"))
            conn.execute(text(f"CREATE TABLE test_data {COLUMNS} ENGINE = Distributed({cluster.CLUSTER}, "
                              f"{u.database}, test_data_local, {key})"))
        eng.dispose()
    return url


@pytest.mark.parametrize("key", [*SHARDING, None], ids=[*SHARDING, "one server"])
def test_units_split_across_shards_are_merged_by_the_server(key):
    url = sharded_database(key)
    try:
        rows = qr.generated(9)
        for r in rows:
            r["created_at"] = r["created_at"].replace(microsecond=0)
        ClickHouseDatabase(url).add(*rows)
        test_data.configure(url)
        inside = rules.in_window(rows, qr.LO, qr.HI)
        with statements(url) as seen:
            got = {route: post(route, body)[1]["data"] for route, body in [
                ("/stations", W), ("/retest", {**W, "time_unit": "week"}),
                ("/units", {**W, "time_unit": "month", "label": "2024-12", "verdict": "fpy_pass"}),
                ("/area_order", W)]}
            drilled = [post("/units", {**W, **fields})[1]["data"] for fields in DRILL_DOWNS]
            overall = post("/overall", {**W, "time_unit": "week"}, counting="database")[1]["data"]
        assert exact(got["/stations"]) == exact(rules.stations(inside))
        assert exact(got["/retest"]) == exact(rules.retest(inside, "week"))
        assert exact(got["/units"]) == exact(rules.units_of_bucket(inside, "month", "2024-12", "fpy_pass"))
        assert exact(got["/area_order"]) == exact({"areas": listing.area_order(inside)})
        for fields, answer in zip(DRILL_DOWNS, drilled):
            assert answer["units"] and exact(answer) == exact(listing.listed(inside, **fields)), fields
        assert exact(overall) == exact(post("/overall", {**W, "time_unit": "week"}, counting="stream")[1]["data"])
        unit_stage = [settings for s, settings in seen if "arraySort" in s]
        assert unit_stage and all(bool(s.get("distributed_group_by_no_merge")) == SHARDING.get(key, True)
                                  for s in unit_stage)
    finally:
        test_data.configure(None)
        dbs.drop_database(url)


def test_records_without_a_time_leave_the_window_answerable(cluster_db):
    """18.16 fails `created_at <= end` once a part holds only records without a time; the routes bound the
    end another way and count those records nowhere (options without a window list them)."""
    cluster_db.add(record("U1", "ICT", "FAIL", "2024-12-30 08:00:00", step_name="S"),
                   record("U1", "ICT", "PASS", "2024-12-30 09:00:00", step_name="S"))
    cluster_db.add(record("U2", "ICT", "FAIL", None, machine="M-late", step_name="S"),
                   record(None, "FCT", "FAIL", None, machine="M-late", step_name="S"))
    for route, body in ROUTES.values():
        status, answer = post(route, body)
        assert status == 200, (route, answer)
    assert post("/overall", W)[1]["data"]["pass_count"] == [1]
    assert post("/defect", W)[1]["data"]["defect_data_by_area"] == {"ICT": [1]}
    assert "M-late" in post("/options", {})[1]["data"]["machines"]
    assert "M-late" not in post("/options", W)[1]["data"]["machines"]


def test_options_are_the_values_as_stored_empty_texts_and_nulls_left_out(cluster_db):
    cluster_db.add(record("1", machine="M9", duttype=" ", area="ICT"), record("2", machine="", duttype="D1", area=""),
                   record("3", machine=None, duttype="D1", area=None),
                   record("4", machine="0", duttype="DUT\U0001f600", area="FCT "),
                   record("5", machine="机台 7", duttype=None, area="ICT"),
                   record("6", machine="M1", duttype="D1", area="ICT", created_at=None),
                   record("7", machine="M5", duttype="D1", area="PACK"))
    data = post("/options", {})[1]["data"]
    assert {k: sorted(v) for k, v in data.items()} == {
        "duttypes": sorted([" ", "D1", "DUT\U0001f600"]), "machines": sorted(["M9", "0", "机台 7", "M1", "M5"]),
        "areas": sorted(["ICT", "FCT ", "PACK"])}


class Stamped(TypeDecorator):
    """A time the host maps through code of its own: the statements cannot know what it stores."""
    impl = DateTime
    cache_ok = True


class Coded(TypeDecorator):
    impl = String
    cache_ok = True


@pytest.mark.parametrize("column, replacement, why", [
    ("created_at", Stamped(), "created_at is no plain date-time"),
    ("area", Coded(), "area is no plain text"),
])
def test_a_model_the_statements_cannot_read(cluster_db, monkeypatch, sessions, capfd, column, replacement, why):
    cluster_db.add(*qr.generated(4))
    streamed = post("/overall", {**W, "time_unit": "week"}, counting="stream")[1]["data"]
    monkeypatch.setattr(TestData.__table__.c[column], "type", replacement)
    # The trends stream instead, unless forced into the database.
    assert exact(post("/overall", {**W, "time_unit": "week"})[1]["data"]) == exact(streamed)
    capfd.readouterr()
    refused = [("/overall", W, "database"), ("/stations", W, None), ("/units", UNITS_OF_A_BAR, None),
               ("/units", {**W, "station": "", "sort": "machine"}, None), ("/area_order", W, None)]
    for route, body, counting in refused:
        status, answer = post(route, body, counting)
        assert status == 500 and answer["data"] is None
        assert why in capfd.readouterr().err, (route, body)
    assert sessions["opened"] == sessions["released"] == 2 + len(refused)


def test_a_window_starting_before_the_year_1000_streams(cluster_db):
    # No such time on the server; the start alone decides.
    cluster_db.add(record("U", "ICT", "PASS", "2024-12-30 08:00:00"))
    body = {"start_time": "0999-12-01", "end_time": "2025-01-31", "time_unit": "year"}
    assert post("/overall", body, counting="database")[0] == 500
    assert post("/overall", body)[1]["data"] == post("/overall", body, counting="stream")[1]["data"]


def test_a_time_zone_of_the_column_counts_as_it_streams():
    """A DateTime with a zone of its own: the server cuts days in that zone, which is how the driver hands
    the times back (aware), and how the streamed path labels them."""
    url = dbs.create_database("clickhouse")
    try:
        eng = create_engine(url, poolclass=NullPool)
        with eng.connect() as conn:
            zoned = COLUMNS.replace("DateTime)", "DateTime('Asia/Shanghai'))")
            conn.execute(text(f"CREATE TABLE test_data {zoned} {LOCAL}"))
        eng.dispose()
        # 2024-12-31 20:00 in Shanghai is noon in UTC: a day apart near midnight.
        ClickHouseDatabase(url).add(*[record(f"U{i}", "ICT", r, datetime(2024, 12, 31, 15 + i, 30))
                                      for i, r in enumerate(["PASS", "FAIL", "PASS", "FAIL", "PASS"])])
        test_data.configure(url)
        body = {"start_time": "2024-12-31", "end_time": "2025-01-01"}
        counted = post("/overall", body, counting="database")[1]["data"]
        assert counted == post("/overall", body, counting="stream")[1]["data"]
        assert counted["time_points"] == ["2024-12-31"] and counted["total_count"] == [5]
        units = post("/units", {**body, "label": "2024-12-31", "verdict": "fail"})[1]["data"]
        assert units["total"] == 2 and units["units"][0]["areas"][0]["first_at"].endswith("+08:00")
    finally:
        test_data.configure(None)
        dbs.drop_database(url)
