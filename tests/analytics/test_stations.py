"""POST /stations: the unit rules of /overall on each machine's (and product type's) own records."""
from __future__ import annotations

import pytest

from orlith.i18n import get_message

from . import question_rules as rules
from .conftest import record
from .question_records import WINDOW, generated, stored
from .test_overall import exact


@pytest.mark.schemas
@pytest.mark.parametrize("filters", [{}, {"machine": "FCT-01,ICT-01"}, {"area": "ICT"}, {"duttype": "NX"}])
def test_answers_equal_the_plain_rules_on_generated_records(client, db, filters):
    rows = generated(7)
    db.add(*rows)
    status, answer = client.post("/stations", {**WINDOW, **filters})
    assert status == 200 and answer["message"] == get_message("DATA_VISUAL_STATIONS_SUCCESS", "en")
    assert exact(answer["data"]) == exact(rules.stations(stored({**WINDOW, **filters})))


def test_each_machine_judges_a_unit_on_its_own_records(client, db):
    db.add(record("U", "ICT", "FAIL", "2024-03-05 08:00:00", machine="ICT-01"),
           record("U", "ICT", "PASS", "2024-03-05 09:00:00", machine="ICT-02"),
           record("V", "ICT", "PASS", "2024-03-05 08:00:00", machine="ICT-02"),
           record(None, "ICT", "FAIL", "2024-03-05 08:00:00", machine="ICT-03"),
           record("W", "ICT", "PASS", "2024-03-05 08:00:00", machine=None),
           record("W", "FCT", "FAIL", "2024-03-05 08:30:00", machine=""))
    _, answer = client.post("/stations", {"start_time": "2024-03-05", "end_time": "2024-03-05"})
    row = lambda m, u, fp, p, n, f, fr, yr: {"machine": m, "units": u, "fpy_pass": fp, "fpy_rate": fr,
                                             "pass": p, "yield_rate": yr, "records": n, "failing_records": f}
    assert exact(answer["data"]["machines"]) == exact([
        row("", 1, 0, 0, 2, 1, 0.0, 0.0),          # null and "" are one machine; W fails there in FCT
        row("ICT-01", 1, 0, 0, 1, 1, 0.0, 0.0),
        row("ICT-03", 0, 0, 0, 1, 1, 0, 0),        # records but no unit: the integer 0, sorted as 0
        row("ICT-02", 2, 2, 2, 2, 0, 100.0, 100.0),  # U's retest on ICT-02 is a first pass there
    ])


def test_an_empty_window_lists_no_stations(client, db):
    status, answer = client.post("/stations", {"start_time": "2024-03-06", "end_time": "2024-03-07"})
    assert status == 200 and answer["data"] == {"machines": [], "duttypes": []}


# Records at one time, told apart by id; each machine orders only its own.
@pytest.mark.parametrize("ids, machines, duttype", [
    ((1, 2, 3, 4), {"ICT-01": (1, 0, 1), "ICT-02": (1, 1, 0)}, (1, 0, 0)),
    ((4, 3, 2, 1), {"ICT-01": (1, 1, 0), "ICT-02": (1, 0, 1)}, (1, 0, 0)),
    ((2, 1, 4, 3), {"ICT-01": (1, 0, 1), "ICT-02": (1, 1, 0)}, (1, 1, 1)),
])
def test_a_tie_in_time_is_broken_by_id_within_each_machine(client, db, ids, machines, duttype):
    at = "2024-03-05 08:00:00"
    db.add(*[record("U", "ICT", result, at, machine=machine, id=i) for i, (result, machine) in zip(ids, [
        ("FAIL", "ICT-01"), ("PASS", "ICT-02"), ("PASS", "ICT-01"), ("FAIL", "ICT-02")])])
    _, answer = client.post("/stations", {"start_time": "2024-03-05", "end_time": "2024-03-05"})
    units = lambda rows, key: {r[key]: (r["units"], r["fpy_pass"], r["pass"]) for r in rows}
    assert units(answer["data"]["machines"], "machine") == machines
    assert units(answer["data"]["duttypes"], "duttype") == {"D1": duttype}


# U's two records on ICT-01, V passing on ICT-02: only an exact "PASS" passes, and a unit that passed
# everywhere counts at each of its stations as one that passed.
@pytest.mark.parametrize("first, last, verdicts", [
    ("PASS", "PASS", (1, 1, 1)),
    ("pass", "PASS", (1, 0, 1)),
    (None, "PASS", (1, 0, 1)),
    ("PASS", "PASS ", (1, 1, 0)),
    ("FAIL", None, (1, 0, 0)),
])
def test_only_an_exact_pass_passes_and_passing_units_count_too(client, db, first, last, verdicts):
    db.add(record("U", "ICT", first, "2024-03-05 08:00:00", machine="ICT-01"),
           record("U", "ICT", last, "2024-03-05 09:00:00", machine="ICT-01"),
           record("V", "ICT", "PASS", "2024-03-05 08:00:00", machine="ICT-02"),
           record("V", "FCT", "PASS", "2024-03-05 08:30:00", machine="FCT-01"))
    _, answer = client.post("/stations", {"start_time": "2024-03-05", "end_time": "2024-03-05"})
    units = lambda rows, key: {r[key]: (r["units"], r["fpy_pass"], r["pass"]) for r in rows}
    assert units(answer["data"]["machines"], "machine") == {
        "ICT-01": verdicts, "ICT-02": (1, 1, 1), "FCT-01": (1, 1, 1)}
    assert units(answer["data"]["duttypes"], "duttype") == {"D1": (2, 1 + verdicts[1], 1 + verdicts[2])}
