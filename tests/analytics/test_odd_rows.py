"""One odd row does not blank a route. A value of another type in a text column (SQLite keeps a BLOB as
given) is shown by its text form; a time the database cannot read (SQLite text with words after it, a
MariaDB date with a zero day) is skipped as a null time is. Where a column's type forbids the odd value
(PostgreSQL, MariaDB), the test shows the database refusing it, or takes the closest value it allows."""
from __future__ import annotations

import pytest
from sqlalchemy import text
from sqlalchemy.exc import DBAPIError

from orlith.models.dutlab import test_data

from .conftest import record

WINDOW = {"start_time": "2024-02-01", "end_time": "2024-03-31"}
REQUESTS = [
    ("/options", WINDOW),
    ("/overall", {**WINDOW, "time_unit": "day"}),
    ("/hourly", {"end_time": "2024-03-05 20:00:00"}),
    ("/defect", WINDOW),
    ("/pareto", WINDOW),
    ("/stations", WINDOW),
    ("/retest", {**WINDOW, "time_unit": "week"}),
    ("/units", {**WINDOW, "label": "2024-03-05", "verdict": "fpy_fail"}),
    ("/units", {**WINDOW, "label": "2024-03-05", "verdict": "pass"}),
]
LINE = [record("U1", "ICT", "FAIL", "2024-03-05 08:00:00", step_name="R1", machine="ICT-01"),
        record("U1", "ICT", "PASS", "2024-03-05 09:00:00", step_name="R1", machine="ICT-02"),
        record("U2", "ICT", "PASS", "2024-03-05 10:00:00", step_name="R1", machine="ICT-01"),
        record("U3", "FCT", "FAIL", "2024-03-05 11:00:00", step_name="V3", machine="FCT-01")]


def answers(client):
    out = {}
    for path in ("stream", "database"):
        client.app.config["DATA_VISUAL_TREND_COUNTING"] = path
        for i, (route, body) in enumerate(REQUESTS):
            status, envelope = client.post(route, body)
            assert status == 200, (path, route, envelope)
            data = envelope["data"]
            if route == "/options":
                data = {k: sorted(v) for k, v in data.items()}
            if route not in ("/overall", "/hourly") and (i, route) in out:
                assert out[(i, route)] == data
            out[(i, route)] = data
    return out


def insert(db, sql, **params):
    with test_data.engine(db.url).begin() as conn:
        conn.execute(text(sql), params)


# A time of each database that no route can count: U1 would fail last, U9 would be a unit.
UNREADABLE_TIMES = {
    "sqlite": ["2024-03-05 12:00:00 garbage", "", "2024-13-01 10:00:00"],
    "postgresql": ["infinity", "-infinity", "294276-12-31 23:59:59"],  # outside every window a body can give
    "mariadb": ["2024-03-00 12:00:00", "2024-00-10 12:00:00"],  # zero day and month, inside the window
}


def test_a_time_the_database_cannot_read_is_no_time(client, db):
    db.add(*LINE)
    want = answers(client)
    for at in UNREADABLE_TIMES[db.kind]:
        if db.kind == "mariadb":
            # Allowed by the server's default mode; made explicit for a server configured otherwise.
            with test_data.engine(db.url).begin() as conn:
                conn.execute(text("SET SESSION sql_mode = ''"))
                for sn, result in (("U1", "FAIL"), ("U9", "FAIL")):
                    conn.execute(text("INSERT INTO test_data (sernum, area, result, created_at, machine, duttype, "
                                      "step_name) VALUES (:sn, 'ICT', :r, :at, 'ICT-01', 'D1', 'R1')"),
                                 {"sn": sn, "r": result, "at": at})
        else:
            for sn in ("U1", "U9"):
                insert(db, "INSERT INTO test_data (sernum, area, result, created_at, machine, duttype, step_name) "
                       "VALUES (:sn, 'ICT', 'FAIL', :at, 'ICT-01', 'D1', 'R1')", sn=sn, at=at)
    assert answers(client) == want


@pytest.mark.parametrize("column", ["sernum", "area", "machine", "duttype", "step_name", "result"])
def test_a_value_of_another_type_in_a_text_column(client, db, column):
    db.add(*LINE)
    odd = "ODD-" + column
    if db.kind == "sqlite":
        # SQLite keeps a BLOB in a text column as it is given.
        for result in ("FAIL", "PASS"):
            row = dict(sernum="U7", area="ICT", machine="ICT-01", duttype="D1", step_name="R1", result=result)
            row[column] = odd.encode()
            names = ", ".join(row)
            insert(db, f"INSERT INTO test_data ({names}, created_at) VALUES "
                       f"({', '.join(':' + k for k in row)}, '2024-03-05 09:30:00.000000')", **row)
        got = answers(client)
        shown = {
            "sernum": [u["sernum"] for u in got[(8, "/units")]["units"]],  # U7 passed last
            "area": [a["area"] for a in got[(4, "/pareto")]["areas"]],
            "machine": [m["machine"] for m in got[(5, "/stations")]["machines"]],
            "duttype": got[(0, "/options")]["duttypes"] + [d["duttype"] for d in got[(5, "/stations")]["duttypes"]],
            "step_name": got[(3, "/defect")]["defect_names"],
            # neither "PASS" nor "FAIL": U7 did not pass, first or last, and failed no step
            "result": [odd] if (got[(1, "/overall")]["fpy_fail_count"], got[(1, "/overall")]["fail_count"],
                                sum(a["failures"] for a in got[(4, "/pareto")]["areas"])) == ([3], [2], 2) else [],
        }[column]
        assert odd in shown
    else:
        # The column's type takes no bytes: the database refuses them (MariaDB, for bytes that are no
        # UTF-8) or stores a text for them (PostgreSQL's cast of bytea to text); either way it holds a text.
        try:
            insert(db, f"INSERT INTO test_data (sernum, {column}, created_at) VALUES "
                       f"('U7', :v, '2024-03-05 09:30:00')", v=b"ODD-\xff")
        except DBAPIError:
            pass
        with test_data.engine(db.url).connect() as conn:
            stored = conn.execute(text(f"SELECT {column} FROM test_data WHERE sernum = 'U7'")).scalars().all()
        assert all(isinstance(v, str) for v in stored)
        answers(client)
