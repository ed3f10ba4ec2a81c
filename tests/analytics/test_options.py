"""POST /options: the product types, machines and areas of a time window, on each database."""
from __future__ import annotations

import re

import pytest
from sqlalchemy import distinct, event

from orlith.i18n import get_message
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app

from .conftest import Client, record

OK = get_message("DATA_VISUAL_GET_OPTIONS_SUCCESS", "en")
PARAM_ERROR = get_message("DATA_VISUAL_PARAM_ERROR", "en")
LISTS = ["duttypes", "machines", "areas"]
COLUMNS = ["duttype", "machine", "area"]
TIME = re.compile(r"the request cost (.*)s", re.S)

# One record per tag; the tag names its product type, machine and area alike.
STAMPS = {
    "before": "2024-03-04 23:59:59",
    "start": "2024-03-05 00:00:00",
    "mid": "2024-03-05 12:00:00",
    "end": "2024-03-06 23:59:59",
    "half": "2024-03-06 23:59:59.500000",
    "after": "2024-03-07 00:00:00",
    "undated": None,
}
ALL = set(STAMPS)
DATED = ALL - {"undated"}


def tagged(tag, at):
    return record(f"SN-{tag}", area=f"A-{tag}", created_at=at, machine=f"M-{tag}", duttype=f"D-{tag}")


def tags(data):
    """The tags named by the answer; all three lists must name the same ones, each once."""
    assert sorted(data) == sorted(LISTS)
    found = []
    for key, prefix in zip(LISTS, "DMA"):
        values = data[key]
        assert len(values) == len(set(values)), values
        assert all(v.startswith(prefix + "-") for v in values), values
        found.append({v[2:] for v in values})
    assert found[0] == found[1] == found[2]
    return found[0]


@pytest.fixture
def ordered(db):
    """The client of an app that keeps JSON keys in the order they were built."""
    app = create_app()
    app.json.sort_keys = False
    return Client(app)


@pytest.fixture
def ordered_sqlite(sqlite_db):
    app = create_app()
    app.json.sort_keys = False
    return Client(app)


def envelope_ok(status, body, lang="en"):
    assert status == 200
    assert list(body) == ["status", "message", "time", "data"]
    assert body["status"] is True
    assert body["message"] == get_message("DATA_VISUAL_GET_OPTIONS_SUCCESS", lang)
    assert TIME.fullmatch(body["time"])
    assert list(body["data"]) == LISTS
    return body["data"]


def envelope_failed(status, body):
    assert status == 500
    assert body is not None and list(body) == ["status", "message", "time", "data"]
    assert body["status"] is False and body["message"] == PARAM_ERROR and body["data"] is None
    assert TIME.fullmatch(body["time"])


@pytest.mark.parametrize("body, want", [
    ({"start_time": "2024-03-05", "end_time": "2024-03-06"}, {"start", "mid", "end"}),
    ({"start_time": "2024-03-05 00:00:00", "end_time": "2024-03-06 23:59:59"}, {"start", "mid", "end"}),
    ({"start_time": "2024-03-04 23:59:59", "end_time": "2024-03-05 00:00:00"}, {"before", "start"}),
    ({"start_time": "2024-3-5", "end_time": "2024-3-6 23:59:59"}, {"start", "mid", "end"}),
    ({"end_time": "2024-03-06"}, {"before", "start", "mid", "end"}),
    ({"end_time": "2024-03-05 00:00:00"}, {"before", "start"}),
    ({"start_time": "2024-03-06 23:59:59"}, {"end", "half", "after"}),
    ({"start_time": "2024-03-06T23:59:59.2"}, {"end", "half", "after"}),
    ({"end_time": "2024-03-06T23:59:59.999Z"}, {"before", "start", "mid", "end"}),
    ({"start_time": "yesterday", "end_time": "2024-03-05"}, {"before", "start", "mid"}),
    ({"start_time": "2024-03-06", "end_time": "tomorrow"}, {"end", "half", "after"}),
    ({"end_time": "2024-03-05T00:00:00+08:00"}, ALL),
    ({"end_time": "2024-02-30"}, ALL),
    ({"start_time": "2024-03-07", "end_time": "2024-03-05"}, set()),
    ({"start_time": "2024-03-06 00:00:01", "end_time": "2024-03-06 00:00:00"}, set()),
    ({"start_time": "2023-01-01", "end_time": "2023-01-31"}, set()),
    ({"start_time": None, "end_time": None}, ALL),
    ({"start_time": "", "end_time": 0}, ALL),
    ({"start_time": False, "end_time": []}, ALL),
    ({"start_time": {}, "end_time": "2024-03-07"}, DATED),
    ({"duttype": "D-mid", "machine": "M-mid", "area": "A-mid", "time_unit": "year", "limit": 1}, ALL),
])
def test_window(ordered, db, body, want):
    db.add(*(tagged(tag, at) for tag, at in STAMPS.items()))
    status, answer = ordered.post("/options", body)
    assert tags(envelope_ok(status, answer)) == want


def test_message_follows_the_language_of_the_request(ordered_sqlite, sqlite_db):
    sqlite_db.add(tagged("mid", STAMPS["mid"]))
    for query, lang in (("", "en"), ("?lang=zh_CN", "zh_CN")):
        status, answer = ordered_sqlite.post("/options" + query, {})
        assert tags(envelope_ok(status, answer, lang)) == {"mid"}
    status, answer = ordered_sqlite.post("/options", {}, headers={"Accept-Language": "zh-CN"})
    envelope_ok(status, answer, "zh_CN")


def test_values_as_stored_empty_texts_dropped_nulls_excluded(client, db):
    db.add(
        record("1", machine="M9", duttype=" ", area="ICT"),
        record("2", machine="", duttype="D1", area=""),
        record("3", machine=None, duttype="D1", area=None),
        record("4", machine="0", duttype="DUT\U0001f600", area="FCT "),
        record("5", machine="机台 7", duttype=None, area="ICT"),
        record("6", machine="M1", duttype="D1", area="ICT", created_at=None),
        record("7", machine="M5", duttype="D1", area="PACK"),
    )
    status, answer = client.post("/options", {})
    assert status == 200 and answer["status"] is True
    data = answer["data"]
    assert sorted(data["duttypes"]) == sorted([" ", "D1", "DUT\U0001f600"])
    assert sorted(data["machines"]) == sorted(["M9", "0", "机台 7", "M1", "M5"])
    assert sorted(data["areas"]) == sorted(["ICT", "FCT ", "PACK"])
    # in the database's own order for the same distinct query: the module sorts nothing
    session = next(TestData().get_db())
    try:
        for key, column in zip(LISTS, COLUMNS):
            col = getattr(TestData, column)
            rows = session.query(TestData).with_entities(distinct(col)).filter(col.isnot(None)).all()
            assert data[key] == [r[0] for r in rows if r[0]]
    finally:
        session.close()


@pytest.mark.parametrize("raw", ["null", "{}", "[]", '""', "0", "false", "0.0"])
def test_an_empty_body_covers_every_record(client, db, raw):
    db.add(*(tagged(tag, at) for tag, at in STAMPS.items()))
    status, answer = client.post("/options", data=raw, content_type="application/json")
    assert status == 200 and answer["message"] == OK
    assert tags(answer["data"]) == ALL


def test_a_request_without_a_body_covers_every_record(client, db):
    db.add(*(tagged(tag, at) for tag, at in STAMPS.items()))
    status, answer = client.post("/options")
    assert status == 200 and answer is not None and answer["message"] == OK
    assert tags(answer["data"]) == ALL


@pytest.mark.parametrize("field", ["start_time", "end_time"])
@pytest.mark.parametrize("value", [5, -1, 2.5, True, ["2024-03-05"], {"day": "2024-03-05"}])
def test_a_time_field_that_is_not_text_reaches_the_framework(sqlite_client, sqlite_db, sessions, raised,
                                                              field, value):
    status, answer = sqlite_client.post("/options", {field: value})
    assert status == 500 and answer is None   # the framework's own error page, no envelope
    assert len(raised) == 1 and type(raised[0]) in (AttributeError, TypeError)
    assert sessions["opened"] == 0            # it fails before any database work


def test_the_session_is_released_after_success(client, db, sessions):
    db.add(tagged("mid", STAMPS["mid"]))
    status, _ = client.post("/options", {"start_time": "2024-03-05"})
    assert status == 200
    assert sessions == {"opened": 1, "released": 1}


CLOSED = {
    "postgresql": "postgresql+psycopg://postgres@127.0.0.1:1/orlith",
    "mariadb": "mysql+mysqldb://root@127.0.0.1:1/orlith",
}


@pytest.mark.parametrize("where", ["postgresql", "mariadb", "sqlite without the table"])
def test_an_unreachable_database_answers_500_quietly(ordered_sqlite, sessions, capfd, tmp_path, where):
    url = CLOSED.get(where) or "sqlite:///" + str(tmp_path / "empty.sqlite")
    test_data.configure(url)      # the fixture points the model back when the test ends
    capfd.readouterr()
    status, answer = ordered_sqlite.post("/options", {"start_time": "2024-03-05"})
    envelope_failed(status, answer)
    out, err = capfd.readouterr()
    assert err == "" and out == ""
    assert sessions == {"opened": 1, "released": 1}


class Broken(Exception):
    pass


def raising_get_db(self):
    raise Broken("no session today")


def empty_get_db(self):
    return iter(())


def failing_generator_get_db(self):
    raise Broken("before the first session")
    yield  # noqa: unreachable - makes this a generator


def not_a_session_get_db(self):
    yield object()  # no query method: the guarded block fails on the first query


def raising_init(self, *args, **kwargs):
    raise Broken("model unavailable")


@pytest.mark.parametrize("attr, replacement", [
    ("get_db", raising_get_db),
    ("get_db", empty_get_db),
    ("get_db", failing_generator_get_db),
    ("get_db", not_a_session_get_db),
    ("__init__", raising_init),
])
def test_a_failing_model_answers_500_quietly(ordered_sqlite, raised, capfd, monkeypatch, attr, replacement):
    monkeypatch.setattr(TestData, attr, replacement)
    capfd.readouterr()
    status, answer = ordered_sqlite.post("/options", {})
    envelope_failed(status, answer)
    assert raised == []
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("query_fails", [False, True])
def test_the_session_generator_is_advanced_exactly_once_more(ordered_sqlite, sqlite_db, monkeypatch, query_fails):
    steps = []
    original = TestData.get_db

    def get_db(self):
        gen = original(self)
        session = next(gen)
        steps.append("opened")
        yield object() if query_fails else session
        steps.append("advanced")
        yield session       # a second item is taken as it comes: no more advancing
        steps.append("advanced twice")

    monkeypatch.setattr(TestData, "get_db", get_db)
    status, answer = ordered_sqlite.post("/options", {})
    if query_fails:
        envelope_failed(status, answer)
    else:
        assert envelope_ok(status, answer) == {"duttypes": [], "machines": [], "areas": []}
    assert steps == ["opened", "advanced"]


@pytest.mark.parametrize("query_fails", [False, True])
def test_a_failing_release_reaches_the_framework(sqlite_client, sqlite_db, raised, monkeypatch, query_fails):
    original = TestData.get_db

    def get_db(self):
        gen = original(self)
        session = next(gen)
        yield object() if query_fails else session
        gen.close()
        raise Broken("could not close the session")

    monkeypatch.setattr(TestData, "get_db", get_db)
    status, answer = sqlite_client.post("/options", {})
    assert status == 500 and answer is None
    assert [type(e) for e in raised] == [Broken]


@pytest.mark.parametrize("body, bounds", [
    ({"start_time": "2024-03-05", "end_time": "2024-03-06"}, True),
    ({}, False),
])
def test_three_single_column_distinct_queries_filtered_in_the_database(sqlite_client, sqlite_db, body, bounds):
    sqlite_db.add(tagged("mid", STAMPS["mid"]))
    statements = []

    def note(conn, cursor, statement, parameters, context, executemany):
        statements.append(statement)

    engine = test_data.engine()
    event.listen(engine, "before_cursor_execute", note)
    try:
        status, _ = sqlite_client.post("/options", body)
    finally:
        event.remove(engine, "before_cursor_execute", note)
    assert status == 200
    selects = [s for s in statements if s.lstrip().upper().startswith("SELECT")]
    assert len(selects) == 3
    for statement, column in zip(selects, COLUMNS):
        head, _, where = statement.partition("WHERE")
        assert "DISTINCT" in head.upper()
        assert re.findall(r"test_data\.(\w+)", head.split("FROM")[0]) == [column]
        assert f"test_data.{column} IS NOT NULL" in where
        assert ("test_data.created_at >=" in where and "test_data.created_at <=" in where) == bounds
        assert bounds or "created_at" not in where
