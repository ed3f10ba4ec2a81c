"""The counting and question routes on PostgreSQL tables whose statistics say nothing true: bulk-loaded
with autovacuum off and never analyzed, or analyzed while they held twenty records and then loaded.
Only id, created_at and sernum are indexed, as on a host. Every statement runs under a statement timeout,
so a plan that walks the window once for each record fails the route instead of hanging the run; the
answers must be those the analyzed table gives, and on the trend routes those of the streaming path."""
from __future__ import annotations

from datetime import date
from urllib.parse import quote

import pytest
from sqlalchemy import text

from orlith.models.dutlab import test_data
from refhost import dbs, demo
from refhost.app import create_app

from .conftest import Client
from .schemas import bulk_load, make_table

WINDOW = {"start_time": "2025-03-03", "end_time": "2025-03-09"}
REQUESTS = [
    ("/overall", {**WINDOW, "time_unit": "day"}),
    ("/overall", {**WINDOW, "time_unit": "week", "area": "ICT,FCT"}),
    ("/hourly", {"end_time": "2025-03-05 14:30:00"}),
    ("/pareto", WINDOW),
    ("/stations", WINDOW),
    ("/retest", {**WINDOW, "time_unit": "day"}),
    ("/units", {**WINDOW, "label": "2025-03-05", "verdict": "fpy_fail"}),
    ("/units", {**WINDOW, "label": "2025-03-05", "verdict": "pass", "limit": 500}),
    ("/defect", WINDOW),
    ("/options", WINDOW),
]
TIMEOUT_MS = 3000


@pytest.fixture(scope="module")
def line():
    """About 200,000 records of a line over the week."""
    rows = list(demo.generate(seed=11, start=date(2025, 3, 3), end=date(2025, 3, 9), units=25_000))
    assert len(rows) > 150_000
    return rows


def _answers(client):
    out = []
    for route, body in REQUESTS:
        status, envelope = client.post(route, body)
        assert status == 200, (route, body, envelope)
        data = envelope["data"]
        if route == "/options":  # listed in the database's order, which follows its plan
            data = {k: sorted(v) for k, v in data.items()}
        out.append(data)
    return out


@pytest.mark.parametrize("history", ["never analyzed", "analyzed while small"])
def test_routes_answer_on_a_table_whose_statistics_mislead(line, history):
    url = dbs.create_database("postgresql")
    try:
        make_table(url, autovacuum=False)
        if history == "analyzed while small":
            bulk_load(url, line[:20])
            with test_data.engine(url).begin() as conn:
                conn.execute(text("ANALYZE test_data"))
            bulk_load(url, line[20:])
        else:
            bulk_load(url, line)
        with test_data.engine(url).connect() as conn:
            # what the planner has to go by: no statistics, or those of twenty records
            analyzed = conn.execute(text("SELECT count(*) FROM pg_stats WHERE tablename = 'test_data'")).scalar()
            tuples = conn.execute(text("SELECT reltuples FROM pg_class WHERE relname = 'test_data'")).scalar()
            assert (analyzed > 0, tuples) == ((True, 20) if history == "analyzed while small" else (False, -1))

        timed = url + "?options=" + quote(f"-c statement_timeout={TIMEOUT_MS}")
        test_data.configure(timed)
        client = Client(create_app())
        client.app.config["DATA_VISUAL_TREND_COUNTING"] = "database"
        misled = _answers(client)
        client.app.config["DATA_VISUAL_TREND_COUNTING"] = "stream"
        streamed = _answers(client)
        trend = [i for i, (route, _) in enumerate(REQUESTS) if route in ("/overall", "/hourly")]
        assert [misled[i] for i in trend] == [streamed[i] for i in trend]

        with test_data.engine(timed).connect().execution_options(isolation_level="AUTOCOMMIT") as conn:
            conn.execute(text("VACUUM ANALYZE test_data"))
        client.app.config["DATA_VISUAL_TREND_COUNTING"] = "database"
        assert misled == _answers(client)
        assert sum(misled[0]["total_count"]) > 10_000
    finally:
        test_data.configure(None)
        dbs.drop_database(url)
