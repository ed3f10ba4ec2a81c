"""What /pareto, /stations, /retest and /units share with /overall: the window and its 400, the guarded
block, the session released, the localised messages, the filters."""
from __future__ import annotations

import pytest

from orlith import i18n
from orlith.i18n import get_message

from .conftest import record

ROUTES = {"/pareto": "DATA_VISUAL_PARETO_SUCCESS", "/stations": "DATA_VISUAL_STATIONS_SUCCESS",
          "/retest": "DATA_VISUAL_RETEST_SUCCESS", "/units": "DATA_VISUAL_UNITS_SUCCESS"}
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
EXTRA = {"/units": {"label": "2024-03-05", "verdict": "fail"}}
PARAM_ERROR = get_message("DATA_VISUAL_PARAM_ERROR", "en")


def body_for(route, **fields):
    return {**WINDOW, **EXTRA.get(route, {}), **fields}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("window", [{"start_time": None}, {"end_time": None}, {"end_time": "2024-03-31 10:00"},
                                    {"start_time": "yesterday"}, {"start_time": 0}])
def test_a_missing_window_is_refused_before_any_database_access(sqlite_client, sessions, route, window):
    status, answer = sqlite_client.post(route, {k: v for k, v in body_for(route, **window).items() if v is not None})
    assert status == 400 and answer["status"] is False and answer["data"] is None
    assert answer["message"] == PARAM_ERROR
    assert sessions["opened"] == 0


@pytest.mark.parametrize("route", ROUTES)
def test_a_failure_in_the_block_answers_500_with_a_trace_and_releases_the_session(sqlite_client, sessions, capfd,
                                                                                  route):
    status, answer = sqlite_client.post(route, body_for(route, area=["ICT"]))
    assert status == 500 and answer["data"] is None and answer["message"] == PARAM_ERROR
    err = capfd.readouterr().err
    handler = {"/pareto": "get_pareto_data", "/stations": "get_station_data", "/retest": "get_retest_data",
               "/units": "get_units_data"}[route]
    assert handler in err and "TypeError" in err
    assert sessions == {"opened": 1, "released": 1}


@pytest.mark.parametrize("route", ROUTES)
def test_a_database_failure_answers_500(sqlite_client, sqlite_db, sessions, capfd, route):
    from sqlalchemy import text

    from orlith.models.dutlab import test_data
    with test_data.engine(sqlite_db.url).begin() as conn:
        conn.execute(text("ALTER TABLE test_data RENAME TO test_data_gone"))
    try:
        status, answer = sqlite_client.post(route, body_for(route))
    finally:
        with test_data.engine(sqlite_db.url).begin() as conn:
            conn.execute(text("ALTER TABLE test_data_gone RENAME TO test_data"))
    assert status == 500 and answer["data"] is None
    assert "OperationalError" in capfd.readouterr().err
    assert sessions == {"opened": 1, "released": 1}


@pytest.mark.parametrize("route", ROUTES)
@pytest.mark.parametrize("lang", ["en", "zh_CN"])
def test_success_is_localised_and_releases_the_session(sqlite_client, sessions, route, lang):
    status, answer = sqlite_client.post(route + "?lang=" + lang, body_for(route))
    assert status == 200 and answer["status"] is True
    assert answer["message"] == i18n.MESSAGES[lang][ROUTES[route]]
    assert sessions == {"opened": 1, "released": 1}


def test_both_catalogues_carry_the_new_keys():
    for key in ROUTES.values():
        en, zh = i18n.MESSAGES["en"][key], i18n.MESSAGES["zh_CN"][key]
        assert en and zh and en != zh and key.startswith("DATA_VISUAL_")


@pytest.mark.parametrize("route, count", [
    ("/pareto", lambda d: sum(a["failures"] for a in d["areas"])),
    ("/stations", lambda d: sum(m["records"] for m in d["machines"])),
    ("/retest", lambda d: sum(d["total_count"])),
    ("/units", lambda d: d["total"]),
])
@pytest.mark.parametrize("filters, want", [
    ({}, 4), ({"area": "ICT"}, 3), ({"area": "ICT,FCT"}, 2), ({"machine": "M1 M2"}, 2), ({"duttype": "X"}, 3),
    ({"area": "I_T"}, 3), ({"area": " , "}, 4),
])
def test_filters_as_overall_reads_them(client, db, route, count, filters, want):
    at = "2024-03-05 10:00:00"
    db.add(record("A", "ICT", "FAIL", at, machine="M1", duttype="X1"),
           record("B", "ICT2", "FAIL", at, machine="M2", duttype="X2"),
           record("C", "PRE-ICT", "FAIL", at, machine="M3", duttype="X3"),
           record("D", "FCT", "FAIL", at, machine="M4", duttype=None))
    status, answer = client.post(route, body_for(route, **filters))
    assert status == 200
    assert count(answer["data"]) == want
    overall = client.post("/overall", {**WINDOW, **filters})[1]["data"]
    assert sum(overall["total_count"]) == want
