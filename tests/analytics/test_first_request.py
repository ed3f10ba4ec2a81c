"""The first request on an engine that has not connected yet, as in a process just started: SQLAlchemy's
MySQL dialect tells MariaDB from MySQL only once it has connected, and says MySQL until then."""
from __future__ import annotations

import pytest

from orlith.models.dutlab import test_data

from .conftest import record

WINDOW = {"start_time": "2024-03-05", "end_time": "2024-03-06"}
ROUTES = [
    ("/overall", {**WINDOW, "time_unit": "day"}),
    ("/hourly", {"end_time": "2024-03-05 23:00:00"}),
    ("/pareto", WINDOW),
    ("/stations", WINDOW),
    ("/retest", {**WINDOW, "time_unit": "day"}),
    ("/units", {**WINDOW, "time_unit": "day", "label": "2024-03-05", "verdict": "fpy_fail"}),
]


@pytest.mark.parametrize("path", ["database", "stream"])
@pytest.mark.parametrize("route, body", ROUTES, ids=[r for r, _ in ROUTES])
def test_the_first_request_of_a_fresh_engine(client, db, route, body, path):
    db.add(record("SN1", "ICT", "FAIL", "2024-03-05 08:00:00"), record("SN1", "ICT", "PASS", "2024-03-05 09:00:00"),
           record("SN1", "FCT", "PASS", "2024-03-05 10:00:00"), record("SN2", "ICT", "PASS", "2024-03-05 11:00:00"),
           record("sn2", "ict", "FAIL", "2024-03-05 12:00:00"))
    client.app.config["DATA_VISUAL_TREND_COUNTING"] = path
    settled = client.post(route, body)
    assert settled[0] == 200 and settled[1]["status"] is True, settled
    test_data.dispose(db.url)  # the next request makes the engine anew, and its first connection
    status, first = client.post(route, body)
    assert status == 200 and (first["status"], first["message"], first["data"]) == (
        True, settled[1]["message"], settled[1]["data"])
