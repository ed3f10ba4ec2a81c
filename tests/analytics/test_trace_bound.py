"""The trace a failure prints to standard error is bounded: a message of megabytes (a statement with
millions of parameters) or a long chain of causes is cut, with a mark where it was cut."""
from __future__ import annotations

import traceback

import pytest

from orlith.models.dutlab.test_data import TestData

WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
BOUND = 32_768 + 1_000  # the trace's bound, the handler's header line and the marks


class Failing:
    """A session whose every use raises what `make` builds; what it raised is kept for the test."""

    def __init__(self, make):
        self.make, self.raised = make, []

    def __getattr__(self, name):
        e = self.make()
        self.raised.append(e)
        raise e


def huge_message():
    return RuntimeError("SELECT " + "?, " * 3_000_000 + "? [the end of the statement]")


def long_chain():
    e = None
    for i in range(300):
        try:
            raise ValueError(f"cause {i}: " + "y" * 400) from e
        except ValueError as caught:
            e = caught
    return e


@pytest.fixture
def failing(monkeypatch):
    def use(make):
        session = Failing(make)

        def get_db(self):
            yield session

        monkeypatch.setattr(TestData, "get_db", get_db)
        return session
    return use


@pytest.mark.parametrize("route, handler", [("/overall", "get_overall_data"), ("/defect", "get_defect_data"),
                                            ("/units", "get_units_data")])
def test_a_megabyte_message_is_cut_in_the_middle(sqlite_client, failing, capfd, route, handler):
    failing(huge_message)
    body = {**WINDOW, "label": "2024-03-05", "verdict": "fail"}
    status, answer = sqlite_client.post(route, body)
    assert status == 500 and answer["data"] is None
    err = capfd.readouterr().err
    assert len(err) < BOUND
    assert err.startswith(f"{handler} failed:\nTraceback (most recent call last):\n")
    assert "RuntimeError: SELECT ?, ?, " in err and " characters cut ...]" in err
    assert err.endswith("? [the end of the statement]\n")


def test_a_long_chain_keeps_its_first_and_last_entries(sqlite_client, failing, capfd):
    session = failing(long_chain)
    status, _ = sqlite_client.post("/overall", WINDOW)
    assert status == 500
    err = capfd.readouterr().err
    assert len(err) < BOUND
    assert " entries of the trace cut ...]\n" in err
    assert "ValueError: cause 0: " in err  # where it began
    assert err.endswith("ValueError: cause 299: " + "y" * 400 + "\n")  # what was raised
    full = "".join(traceback.format_exception(type(session.raised[0]), session.raised[0],
                                              session.raised[0].__traceback__))
    assert len(full) > 4 * BOUND


def test_a_trace_within_the_bounds_is_printed_whole(sqlite_client, failing, capfd):
    session = failing(lambda: LookupError("no such session"))
    status, _ = sqlite_client.post("/hourly", {})
    assert status == 500
    e = session.raised[0]
    assert capfd.readouterr().err == "get_hourly_data failed:\n" + "".join(
        traceback.format_exception(type(e), e, e.__traceback__))
