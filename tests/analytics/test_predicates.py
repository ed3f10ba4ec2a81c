"""The stand-alone pass predicates over {sernum: {area: [record, ...]}}."""
from __future__ import annotations

from datetime import datetime

import pytest

from orlith.httpd.dutlab.passrate_api import _calculate_fpy, _calculate_overall


def r(result, rectime=0):
    return {"result": result, "rectime": rectime}


@pytest.mark.parametrize("data, fpy, overall", [
    ({}, True, True),
    ({"S": {"A": [r("FAIL", 1), r("PASS", 2)]}}, False, True),
    ({"S": {"A": [r("PASS", 2), r("FAIL", 1)]}}, False, True),
    ({"S": {"A": [r("PASS")], "B": [r("PASS")]}}, True, True),
    ({"S1": {"A": [r("PASS")], "B": [r("PASS")]}, "S2": {"A": [r("PASS")]}}, False, True),
    ({"S": {"A": []}}, False, True),
    ({"S": {"A": [], "B": [r("PASS")]}}, False, True),
    ({"S": {"A": [r("ABORT")]}}, False, False),
    ({"S": {"A": [r("pass")]}}, False, False),
    ({"S": {"A": [r("FAIL", 5), r("PASS", 5)]}}, False, False),   # equal latest times: the first listed wins
    ({"S": {"A": [r("PASS", 5), r("FAIL", 5)]}}, False, True),
    ({"S": {"A": [r("PASS", "2024-03-05"), r("FAIL", "2024-03-04")]}}, False, True),
])
def test_predicates(data, fpy, overall):
    assert _calculate_fpy(data) is fpy
    assert _calculate_overall(data) is overall
    assert _calculate_fpy(sn_data_by_area=data) is fpy


def test_lookup_and_comparison_failures_pass_through():
    with pytest.raises(KeyError):
        _calculate_fpy({"S": {"A": [{"rectime": 1}]}})
    with pytest.raises(KeyError):
        _calculate_overall({"S": {"A": [r("PASS", 1), {"result": "PASS"}]}})
    with pytest.raises(TypeError):
        _calculate_overall({"S": {"A": [r("PASS", 1), r("PASS", "x")]}})
    with pytest.raises(TypeError):
        _calculate_overall({"S": {"A": [r("PASS", datetime(2024, 1, 1)), r("PASS", 3)]}})


def test_the_first_failing_unit_stops_the_scan():
    # The second unit's records are malformed; the first unit already fails.
    data = {"S1": {"A": [r("FAIL", 1)]}, "S2": {"A": [{}]}}
    assert _calculate_overall(data) is False
    assert _calculate_fpy({"S1": {"A": [r("FAIL")]}, "S2": {"A": [r("PASS")], "B": [{}]}}) is False
