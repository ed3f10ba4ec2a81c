"""POST /units with the selectors of the drill-downs: the units of a failing step, of a station, of a
retest outcome; the list's order; the product type and machines of each unit."""
from __future__ import annotations

import pytest

from orlith.i18n import get_message

from . import question_rules as rules
from . import unit_list_rules as listing
from .conftest import record
from .question_records import HI, LO, WINDOW, generated
from .test_overall import exact


@pytest.mark.parametrize("fields", [
    {"step": "R12"}, {"step": "R12 "}, {"step": "vcc", "verdict": "pass"}, {"step": "R12", "step_area": ""},
    {"step": "C7", "step_area": "ICT", "sort": "last_at", "order": "desc"},
    {"station": "ICT-01"}, {"station": "ict-01", "verdict": "fpy_fail", "sort": "first_at"},
    {"station": "", "sort": "records", "order": "desc"}, {"station": "QM-7", "station_kind": "duttype"},
    {"station": "", "station_kind": "duttype", "verdict": "fail", "sort": "machine"},
    {"retest": "recovered"}, {"retest": "still_failing", "sort": "duttype", "order": "desc"},
    {"retest": "regressed"}, {"retest": "retested", "time_unit": "week", "label": "2024-52"},
    {"retest": "recovered", "time_unit": "day", "label": "2024-12-30", "verdict": "pass"},
    {"station": "FCT-01", "time_unit": "month", "label": "2024-12", "verdict": "fail"},
    {"step": "R12", "station": "ICT-01", "retest": "retested"},
    {"time_unit": "day", "label": "2025-01-02", "verdict": "fpy_fail", "sort": "machine", "order": "desc"},
    {"time_unit": "year", "label": "2025", "verdict": "pass", "sort": "duttype"},
])
def test_answers_equal_the_plain_rules_on_generated_records(client, db, fields):
    rows = generated(12)
    db.add(*rows)
    status, answer = client.post("/units", {**WINDOW, "limit": 500, **fields})
    assert status == 200 and answer["message"] == get_message("DATA_VISUAL_UNITS_SUCCESS", "en")
    rule = {k: v for k, v in fields.items() if k not in ("label", "time_unit")}
    want = listing.listed(rules.in_window(rows, LO, HI), fields.get("time_unit", "day"), fields.get("label"),
                          limit=500, **rule)
    assert exact(answer["data"]) == exact(want)


@pytest.mark.parametrize("sort, order", [("sernum", "desc"), ("machine", "asc"), ("records", "desc")])
def test_the_order_holds_across_pages(client, db, sort, order):
    db.add(*generated(13))
    body = {**WINDOW, "station": "", "sort": sort, "order": order}
    whole = client.post("/units", {**body, "limit": 500})[1]["data"]
    pages = []
    for offset in range(0, whole["total"] + 7, 7):
        pages += client.post("/units", {**body, "limit": 7, "offset": offset})[1]["data"]["units"]
    assert whole["total"] > 14 and pages == whole["units"]


@pytest.mark.parametrize("kind, listed", [("machine", "machines"), ("duttype", "duttypes")])
def test_a_station_lists_as_many_units_as_its_row_counts(client, db, kind, listed):
    db.add(*generated(14, ties=False))
    stations = client.post("/stations", WINDOW)[1]["data"][listed]
    assert len(stations) >= 3
    for row in stations:
        body = {**WINDOW, "station": row[kind], "station_kind": kind}
        for verdict, count in ((None, "units"), ("pass", "pass"), ("fpy_pass", "fpy_pass")):
            answer = client.post("/units", {**body, **({"verdict": verdict} if verdict else {})})[1]["data"]
            assert answer["total"] == row[count], (row[kind], verdict)


@pytest.mark.parametrize("unit", ["day", "week"])
def test_a_retest_outcome_lists_as_many_units_as_retest_counts(client, db, unit):
    db.add(*generated(15, ties=False))
    retest = client.post("/retest", {**WINDOW, "time_unit": unit})[1]["data"]
    series = {"recovered": "recovered_count", "still_failing": "still_failing_count",
              "regressed": "regressed_count", "retested": "retested_count"}
    for outcome, key in series.items():
        whole = client.post("/units", {**WINDOW, "retest": outcome})[1]["data"]["total"]
        assert whole == sum(retest[key]) > 0, outcome
        for i, label in enumerate(retest["time_points"]):
            answer = client.post("/units", {**WINDOW, "retest": outcome, "time_unit": unit, "label": label})[1]
            assert answer["data"]["total"] == retest[key][i], (outcome, label)


TEXTS = [("R12", "M1", "SN-A"), ("R12 ", "M1 ", "SN-A "), ("r12", "m1", "sn-a"), (" R12", " M1", " SN-A")]


def texts_as_stored(db):
    at = "2024-03-04 10:00:00"
    db.add(*[record(sn, "ICT", "FAIL", at, step_name=step, machine=machine) for step, machine, sn in TEXTS])


@pytest.mark.parametrize("i", range(len(TEXTS)))
def test_step_station_and_serial_number_are_compared_exactly(client, db, i):
    texts_as_stored(db)
    step, machine, sernum = TEXTS[i]
    window = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
    for fields in ({"step": step}, {"station": machine}):
        answer = client.post("/units", {**window, **fields})[1]["data"]
        assert [u["sernum"] for u in answer["units"]] == [sernum], fields
    records = client.post("/records", {**window, "sernum": sernum})[1]["data"]
    assert [r["machine"] for r in records["records"]] == [machine]


def test_units_carry_their_product_type_and_the_machines_of_each_group(client, db):
    db.add(record("U", "ICT", "FAIL", "2024-03-04 08:00:00", machine="ICT-01", duttype="NX-410", id=1),
           record("U", "ICT", "PASS", "2024-03-04 09:00:00", machine="ICT-02", duttype="NX-410", id=2),
           record("U", "FCT", "FAIL", "2024-03-04 10:00:00", machine=None, duttype="NX-420", id=4),
           record("U", "FCT", "FAIL", "2024-03-04 10:00:00", machine="FCT-01", duttype=None, id=3))
    answer = client.post("/units", {"start_time": "2024-03-04", "end_time": "2024-03-04", "station": "",
                                    "station_kind": "duttype"})[1]["data"]
    # only the product type's own records: the record without one
    assert [(u["duttype"], [(a["area"], a["first_machine"], a["last_machine"]) for a in u["areas"]])
            for u in answer["units"]] == [(None, [("FCT", "FCT-01", "FCT-01")])]
    answer = client.post("/units", {"start_time": "2024-03-04", "end_time": "2024-03-04", "label": "2024-03-04",
                                    "verdict": "fail"})[1]["data"]
    # the latest record by (created_at, id) names the product type; a tie in time goes to the higher id
    assert [(u["duttype"], [(a["area"], a["first_machine"], a["last_machine"]) for a in u["areas"]])
            for u in answer["units"]] == [("NX-420", [("FCT", "FCT-01", None), ("ICT", "ICT-01", "ICT-02")])]


GOOD = {"start_time": "2024-03-01", "end_time": "2024-03-31"}


@pytest.mark.parametrize("fields", [
    {}, {"verdict": "fail"}, {"step": "R1", "label": "2024-03-04"}, {"station": "M1", "label": "2024-03-04"},
    {"step": 5}, {"step": ["R1"]}, {"step": "R1\ud800"}, {"step_area": "ICT"}, {"station": {"M1": 1}},
    {"station": "M1", "station_kind": "Machine"}, {"station": "M1", "station_kind": 1},
    {"retest": "RECOVERED"}, {"retest": "fail"}, {"retest": True},
    {"step": "R1", "verdict": "FAIL"}, {"step": "R1", "label": "2024-02-30", "verdict": "fail"},
    {"step": "R1", "sort": "area"}, {"step": "R1", "sort": 1}, {"step": "R1", "order": "up"},
    {"station": "M1", "start_time": None}, {"retest": "retested", "end_time": "2024-03-31 10:00"},
])
def test_a_bad_selector_is_refused_before_any_database_access(sqlite_client, sessions, fields):
    body = {k: v for k, v in {**GOOD, **fields}.items() if v is not None}
    status, answer = sqlite_client.post("/units", body)
    assert status == 400 and answer["data"] is None
    assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en")
    assert sessions["opened"] == 0


def test_selectors_take_the_filters_and_the_hourly_window(sqlite_client, sqlite_db):
    sqlite_db.add(record("A", "ICT", "FAIL", "2024-03-04 08:10:00", step_name="R1", machine="M1"),
                  record("B", "FCT", "FAIL", "2024-03-04 08:20:00", step_name="R1", machine="M1"),
                  record("C", "ICT", "FAIL", "2024-03-03 07:00:00", step_name="R1", machine="M1"))
    day = sqlite_client.post("/units", {**GOOD, "step": "R1", "area": "ICT,ICT"})[1]["data"]
    assert [u["sernum"] for u in day["units"]] == ["A", "C"]
    hour = sqlite_client.post("/units", {"time_unit": "hour", "end_time": "2024-03-04 12:00:00", "station": "M1",
                                         "label": "2024-03-04 08:00", "verdict": "fpy_fail"})[1]["data"]
    assert [u["sernum"] for u in hour["units"]] == ["A", "B"] and hour["label"] == "2024-03-04 08:00"
    hourly = sqlite_client.post("/units", {"time_unit": "hour", "end_time": "2024-03-04 12:00:00",
                                           "station": "M1"})[1]["data"]
    assert hourly["total"] == 2  # C lies before the 24 hours
