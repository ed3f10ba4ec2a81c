"""POST /retest: per FPY bucket, the units recovered on retest, still failing, regressed and retested."""
from __future__ import annotations

import pytest

from orlith.i18n import get_message

from . import question_rules as rules
from .conftest import record
from .question_records import WINDOW, generated, stored
from .test_overall import exact

UNITS = ["day", "week", "month", "year", "Week"]


@pytest.mark.schemas
@pytest.mark.parametrize("unit", UNITS)
def test_answers_equal_the_plain_rules_on_generated_records(client, db, unit):
    rows = generated(3)
    db.add(*rows)
    status, answer = client.post("/retest", {**WINDOW, "time_unit": unit})
    assert status == 200 and answer["message"] == get_message("DATA_VISUAL_RETEST_SUCCESS", "en")
    assert exact(answer["data"]) == exact(rules.retest(stored(WINDOW), unit))


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("filters", [{}, {"area": "ICT,FCT"}, {"machine": "01"}])
def test_adds_up_with_the_overall_counts_of_the_same_request(client, db, unit, filters):
    db.add(*generated(4, ties=False))
    body = {**WINDOW, "time_unit": unit, **filters}
    retest = client.post("/retest", body)[1]["data"]
    overall = client.post("/overall", body)[1]["data"]
    at = {label: i for i, label in enumerate(overall["time_points"])}
    for i, label in enumerate(retest["time_points"]):
        j = at[label]
        assert retest["total_count"][i] == overall["fpy_total_count"][j]
        assert retest["recovered_count"][i] + retest["still_failing_count"][i] == overall["fpy_fail_count"][j]
    fpy_buckets = [label for j, label in enumerate(overall["time_points"]) if overall["fpy_total_count"][j]]
    assert retest["time_points"] == fpy_buckets
    assert sum(overall["pass_count"]) == (sum(overall["fpy_pass_count"]) - sum(retest["regressed_count"])
                                          + sum(retest["recovered_count"]))


def test_one_unit_across_areas(client, db):
    # U fails ICT first and passes it on retest; FCT passes first and fails later: FPY fail, final fail.
    # R: a tie broken by id, FAIL then PASS. P: two passing steps of one run in the null and the empty
    # area, which are one area: not a retest. S: tested again after failing, failing still.
    db.add(record("U", "ICT", "FAIL", "2024-03-04 08:00:00"), record("U", "ICT", "PASS", "2024-03-04 09:00:00"),
           record("U", "FCT", "PASS", "2024-03-03 23:00:00"), record("U", "FCT", "FAIL", "2024-03-05 09:00:00"),
           record("R", "ICT", "FAIL", "2024-03-04 08:00:00"), record("R", "ICT", "PASS", "2024-03-04 08:00:00"),
           record("P", None, "PASS", "2024-03-04 08:00:00"), record("P", "", "PASS", "2024-03-04 10:00:00"),
           record("S", "ICT", "FAIL", "2024-03-04 08:00:00"), record("S", "ICT", "fail", "2024-03-04 09:00:00"),
           record("S", "ICT", "FAIL", "2024-03-04 10:00:00"))
    _, answer = client.post("/retest", {"start_time": "2024-03-01", "end_time": "2024-03-31"})
    assert exact(answer["data"]) == exact({
        "time_points": ["2024-03-03", "2024-03-04"], "total_count": [1, 3], "recovered_count": [0, 1],
        "still_failing_count": [1, 1], "regressed_count": [0, 0], "retested_count": [1, 2],
        "retest_rate": [100.0, 66.67]})


def test_an_empty_window_gives_empty_series(client, db):
    db.add(record("U", "ICT", "FAIL", "2024-03-04 08:00:00"))
    status, answer = client.post("/retest", {"start_time": "2024-03-05", "end_time": "2024-03-06"})
    assert status == 200
    assert answer["data"] == {k: [] for k in ("time_points", "total_count", "recovered_count",
                                              "still_failing_count", "regressed_count", "retested_count",
                                              "retest_rate")}
