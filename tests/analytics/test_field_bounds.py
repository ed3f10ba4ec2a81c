"""The bounds of a request's text fields: more values than MAX_FIELD_VALUES (as the filters split them),
or more characters than MAX_FIELD_CHARS, answer the 400 envelope before any session is opened."""
from __future__ import annotations

import re
import sys

import pytest

from orlith.httpd.dutlab import passrate_api as api
from orlith.i18n import get_message

VALUES, CHARS = api.MAX_FIELD_VALUES, api.MAX_FIELD_CHARS
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
UNITS = {"label": "2024-03-05", "verdict": "fail"}
FILTERS = ("duttype", "machine", "area")
# Every text field each route reads, besides the time texts.
FIELDS = {
    "/overall": ("time_unit", *FILTERS),
    "/hourly": FILTERS,
    "/defect": FILTERS,
    "/pareto": FILTERS,
    "/stations": FILTERS,
    "/retest": ("time_unit", *FILTERS),
    "/units": ("time_unit", "label", "verdict", *FILTERS),
}
CASES = [(route, name) for route, names in FIELDS.items() for name in names]


def body_for(route, **fields):
    return {**WINDOW, **(UNITS if route == "/units" else {}), **fields}


def values(n, sep=","):
    return sep.join(f"V{i}" for i in range(n))


def refused(status, answer, sessions):
    return (status == 400 and answer["status"] is False and answer["data"] is None
            and answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", "en") and sessions["opened"] == 0)


@pytest.mark.parametrize("route, name", CASES)
@pytest.mark.parametrize("text", [values(VALUES + 1), values(VALUES + 1, " \u3000;"), "x" * (CHARS + 1),
                                  ", " * (CHARS // 2 + 1)],
                         ids=["values", "values among mixed separators", "characters", "separators only"])
def test_a_text_field_past_a_bound_is_refused_before_any_session(sqlite_client, sessions, route, name, text):
    status, answer = sqlite_client.post(route, body_for(route, **{name: text}))
    assert refused(status, answer, sessions)


@pytest.mark.parametrize("route, name", [(r, n) for r, n in CASES if n not in ("label", "verdict")])
def test_a_text_field_at_the_bounds_is_taken(sqlite_client, sessions, route, name):
    status, answer = sqlite_client.post(route, body_for(route, **{name: values(VALUES)}))
    assert status == 200 and answer["status"] is True and sessions == {"opened": 1, "released": 1}


@pytest.mark.parametrize("route", FIELDS)
def test_a_refused_field_refuses_also_a_request_without_window(sqlite_client, sessions, route):
    status, answer = sqlite_client.post(route, {"area": values(VALUES + 1)})
    assert refused(status, answer, sessions)


def test_options_reads_no_filter_and_the_time_texts_have_no_bound(sqlite_client, sessions):
    # /options ignores the filters; a time text of any length is parsed (here: unreadable, no bound).
    status, answer = sqlite_client.post("/options", {"area": values(VALUES + 1), "start_time": "9" * (CHARS + 1)})
    assert status == 200 and sessions["opened"] == 1
    status, answer = sqlite_client.post("/overall", {"start_time": "2024-03-01 00:00:00." + "9" * (CHARS + 1),
                                                     "end_time": "2024-03-31"})
    assert status == 200


def test_values_that_are_no_text_are_left_to_the_route(sqlite_client, sessions):
    # A list is no filter text: its split fails inside the guarded block, as before.
    status, answer = sqlite_client.post("/overall", body_for("/overall", area=["A"] * (VALUES + 1)))
    assert status == 500 and sessions == {"opened": 1, "released": 1}


def separator_ranges(step=30_000):
    return [(lo, min(lo + step, sys.maxunicode + 1)) for lo in range(0, sys.maxunicode + 1, step)]


@pytest.mark.parametrize("lo, hi", separator_ranges())
def test_values_are_counted_as_the_runtime_splits_every_code_point(sqlite_client, sessions, lo, hi):
    # Each code point of the range between two letters, padded with values up to the bound exactly; one
    # code point counted otherwise than the runtime's "[\s,;]+" would move the text across the bound.
    region = "".join("x" + chr(c) for c in range(lo, hi)) + "x"
    n = len([v for v in re.split(r"[\s,;]+", region) if v])
    at_bound = ",".join(["p"] * (VALUES - n) + [region])
    status, answer = sqlite_client.post("/overall", body_for("/overall", machine=at_bound))
    assert status != 400 and sessions["opened"] == 1  # lone surrogates may fail in the database: 500
    status, answer = sqlite_client.post("/overall", body_for("/overall", machine="p," + at_bound))
    assert refused(status, answer, {"opened": sessions["opened"] - 1})
