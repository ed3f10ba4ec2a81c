"""POST /records (one unit's records in time order) and POST /area_order (the line's process order): their
answers against the plain rules, and what they share with the other question routes."""
from __future__ import annotations

from datetime import datetime, timedelta

import pytest
from sqlalchemy import text

from orlith import i18n
from orlith.i18n import get_message
from orlith.models.dutlab import test_data

from . import question_rules as rules
from . import unit_list_rules as listing
from .conftest import record
from .question_records import HI, LO, SERNUMS, WINDOW, generated
from .test_overall import exact

ROUTES = {"/records": ("get_unit_records", "DATA_VISUAL_RECORDS_SUCCESS", {"sernum": "SN1"}),
          "/area_order": ("get_area_order", "DATA_VISUAL_AREA_ORDER_SUCCESS", {})}
PARAM_ERROR = get_message("DATA_VISUAL_PARAM_ERROR", "en")
MARCH = {"start_time": "2024-03-01", "end_time": "2024-03-31"}


@pytest.mark.parametrize("sernum", SERNUMS[:8])
def test_records_equal_the_plain_rules(client, db, sernum):
    rows = generated(16)
    db.add(*rows)
    status, answer = client.post("/records", {**WINDOW, "sernum": sernum})
    assert status == 200 and answer["message"] == get_message("DATA_VISUAL_RECORDS_SUCCESS", "en")
    assert exact(answer["data"]) == exact(listing.unit_records(rules.in_window(rows, LO, HI), sernum))


def test_records_page_in_time_order_with_the_filters(client, db):
    t0 = datetime(2024, 3, 4, 8)
    db.add(*[record("U", "ICT" if i % 2 else "FCT", "PASS", t0 + timedelta(minutes=i // 3), id=100 - i)
             for i in range(30)], record("U", "ICT", "FAIL", "2024-04-01 00:00:00", id=200), record("V", "ICT", id=201))
    whole = client.post("/records", {**MARCH, "sernum": "U"})[1]["data"]
    assert whole["total"] == 30 and len(whole["records"]) == 30
    keys = [(r["created_at"], r["id"]) for r in whole["records"]]
    assert keys == sorted(keys)
    pages = []
    for offset in range(0, 35, 7):
        page = client.post("/records", {**MARCH, "sernum": "U", "limit": 7, "offset": offset})[1]["data"]
        assert page["total"] == 30 and page["limit"] == 7
        pages += page["records"]
    assert pages == whole["records"]
    ict = client.post("/records", {**MARCH, "sernum": "U", "area": "ICT,ICT"})[1]["data"]
    assert ict["total"] == 15 and {r["area"] for r in ict["records"]} == {"ICT"}
    assert client.post("/records", {**MARCH, "sernum": "U", "limit": 10**6})[1]["data"]["limit"] == 1000


def test_area_order_equals_the_plain_rules(client, db):
    rows = generated(17)
    db.add(*rows)
    answer = client.post("/area_order", WINDOW)[1]["data"]
    assert exact(answer["areas"]) == exact(listing.area_order(rules.in_window(rows, LO, HI)))


def test_area_order_is_the_path_most_units_take(client, db):
    # A line ICT -> FCT -> BURN-IN -> PACK: some units skip burn-in, some stop after a failure, a few were
    # tested before the window opened, and one odd unit went backwards.
    t0 = datetime(2024, 3, 4, 6)
    path = ["ICT", "FCT", "BURN-IN", "PACK"]
    rows = []
    for n in range(40):
        areas = path if n % 4 else ["ICT", "FCT", "PACK"]
        if n % 7 == 0:
            areas = areas[:2]
        if n % 9 == 0:
            areas = areas[1:]
        if n == 5:
            areas = list(reversed(path))
        for k, area in enumerate(areas):
            rows.append(record(f"U{n}", area, "PASS", t0 + timedelta(minutes=n * 5 + k * 30)))
    db.add(*rows)
    answer = client.post("/area_order", MARCH)[1]["data"]
    assert [a["area"] for a in answer["areas"]] == path
    assert [a["units"] for a in answer["areas"]] == [len([r for r in rows if r["area"] == a]) for a in path]


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("change", [{"start_time": None}, {"end_time": "2024-03-31 10:00"}, {"start_time": 0}])
def test_a_missing_window_is_refused_before_any_database_access(sqlite_client, sessions, route, change):
    body = {k: v for k, v in {**MARCH, **ROUTES[route][2], **change}.items() if v is not None}
    status, answer = sqlite_client.post(route, body)
    assert status == 400 and answer["data"] is None and answer["message"] == PARAM_ERROR
    assert sessions["opened"] == 0


@pytest.mark.parametrize("change", [{"sernum": None}, {"sernum": ""}, {"sernum": 5}, {"sernum": ["SN1"]},
                                    {"sernum": "SN\ud800"}, {"limit": -1}, {"limit": "x"}, {"offset": -2}])
def test_a_bad_records_field_is_refused(sqlite_client, sessions, change):
    body = {k: v for k, v in {**MARCH, "sernum": "SN1", **change}.items() if v is not None}
    status, answer = sqlite_client.post("/records", body)
    assert status == 400 and answer["data"] is None and sessions["opened"] == 0


@pytest.mark.parametrize("route", ROUTES)
def test_a_database_failure_answers_500_with_a_trace_and_releases_the_session(sqlite_client, sqlite_db, sessions,
                                                                               capfd, route):
    with test_data.engine(sqlite_db.url).begin() as conn:
        conn.execute(text("ALTER TABLE test_data RENAME TO test_data_gone"))
    try:
        status, answer = sqlite_client.post(route, {**MARCH, **ROUTES[route][2]})
    finally:
        with test_data.engine(sqlite_db.url).begin() as conn:
            conn.execute(text("ALTER TABLE test_data_gone RENAME TO test_data"))
    assert status == 500 and answer["data"] is None and answer["message"] == PARAM_ERROR
    err = capfd.readouterr().err
    assert ROUTES[route][0] in err and "OperationalError" in err
    assert sessions == {"opened": 1, "released": 1}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("lang", ["en", "zh_CN"])
def test_success_is_localised_and_releases_the_session(sqlite_client, sessions, route, lang):
    status, answer = sqlite_client.post(route + "?lang=" + lang, {**MARCH, **ROUTES[route][2]})
    assert status == 200 and answer["status"] is True
    assert answer["message"] == i18n.MESSAGES[lang][ROUTES[route][1]]
    assert sessions == {"opened": 1, "released": 1}
