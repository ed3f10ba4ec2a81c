"""python -m refhost.demo: schema and seeded data into a chosen database."""
import os
import subprocess
import sys
import uuid
from datetime import date
from pathlib import Path

import pytest
from sqlalchemy import select

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs, demo

HOST = Path(__file__).resolve().parents[2] / "host"
ARGS = ["--days", "3", "--end", "2024-03-10", "--units", "400", "--seed", "3"]


def _expected():
    return len(list(demo.generate(seed=3, start=date(2024, 3, 8), end=date(2024, 3, 10), units=400)))


def test_command_loads_appends_and_resets(db_url, capsys):
    n = _expected()
    assert demo.main(["--url", db_url, *ARGS]) == 0
    assert demo.count(db_url) == n
    assert demo.main(["--url", db_url, *ARGS]) == 0
    assert demo.count(db_url) == 2 * n
    assert demo.main(["--url", db_url, "--reset", *ARGS]) == 0
    assert demo.count(db_url) == n
    out = capsys.readouterr().out
    assert f"loaded {n} records" in out and "2024-03-08 .. 2024-03-10" in out


def test_command_creates_the_schema_in_a_new_database():
    url = dbs.create_database("sqlite")
    try:
        os.unlink(url[len("sqlite:///"):])  # not even the file exists yet
        env = dict(os.environ, PYTHONPATH=str(HOST))
        done = subprocess.run([sys.executable, "-m", "refhost.demo", "--url", url, *ARGS],
                              env=env, capture_output=True, text=True, timeout=120, cwd="/")
        assert done.returncode == 0, done.stderr
        assert demo.count(url) == _expected()
        # the same as a plain file, without host/ on the path
        done = subprocess.run([sys.executable, str(HOST / "refhost" / "demo.py"), "--url", url, "--reset", *ARGS],
                              capture_output=True, text=True, timeout=120, cwd="/")
        assert done.returncode == 0, done.stderr
        assert demo.count(url) == _expected()
    finally:
        dbs.drop_database(url)


@pytest.mark.parametrize("rows", [
    [{"sernum": "A"}],  # missing keys are null
    [{"sernum": "A", "id": 12345, "extra": "ignored"}, {"sernum": "B"}],
    [{"sernum": "A", "area": "ICT", "machine": None, "duttype": "X", "step_name": "S",
      "result": "PASS", "created_at": None}],
    [],
])
def test_load_takes_partial_and_empty_row_sets(db_url, rows):
    assert demo.load(db_url, rows) == len(rows)
    with test_data.engine(db_url).connect() as conn:
        got = conn.execute(select(TestData.id, TestData.sernum).order_by(TestData.id)).all()
    assert [sn for _, sn in got] == [r["sernum"] for r in rows]
    assert all(i != 12345 for i, _ in got)


def test_failed_load_leaves_nothing_behind(db_url):
    rows = [{"sernum": f"S{i}", "area": "ICT", "result": "PASS"} for i in range(100)]
    rows.append({"sernum": "x" * 500})  # longer than the column takes on the servers
    kind = db_url.split(":")[0]
    if kind == "sqlite":
        rows[-1] = {"sernum": object()}  # SQLite takes any length; make the driver fail instead
    with pytest.raises(Exception):
        demo.load(db_url, rows, batch=30)
    assert demo.count(db_url) == 0


@pytest.mark.parametrize("kind", ["postgresql", "mariadb"])
def test_command_creates_a_missing_server_database(kind, capsys):
    name = "orlith_test_" + uuid.uuid4().hex[:12]
    url = dbs.server_url(kind, name).render_as_string(hide_password=False)
    try:
        assert demo.main(["--url", url, *ARGS]) == 0
        assert f"created database {name}" in capsys.readouterr().out
        assert demo.count(url) == _expected()
        assert dbs.ensure_database(url) is False
    finally:
        dbs.drop_database(url)
