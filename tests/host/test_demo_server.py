"""host/serve.py: fills an empty database once, writes the live line while it serves the
route group with Flask's server or gunicorn threads (here the stand-in group; the real one
is the analytics tests' business), and fails in one line where the user can act."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

from datetime import date, datetime, timedelta

import psutil
import pytest
from sqlalchemy import func, select

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import dbs, demo

import serve as serve_py  # host/serve.py, on the path

HERE = Path(__file__).resolve().parent
SERVE = HERE.parents[1] / "host" / "serve.py"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _post(url, body, timeout=10):
    req = urllib.request.Request(url, data=json.dumps(body).encode(), method="POST",
                                 headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=timeout) as resp:
        return resp.status, json.loads(resp.read())


def _serve(url, port, *extra):
    env = dict(os.environ, PYTHONPATH=str(HERE))
    env.pop("ORLITH_DATABASE_URL", None)
    return subprocess.Popen(
        [sys.executable, str(SERVE), "--url", url, "--port", str(port), "--days", "2", "--units", "300",
         "--module", "stand_in_api", *extra],
        env=env, cwd="/", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def _wait_listening(proc, port, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError("server exited:\n" + proc.stdout.read())
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.2)
    raise AssertionError("server did not listen in time")


def _stop(proc):
    proc.terminate()
    try:
        out, _ = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, _ = proc.communicate()
    return out


@pytest.mark.parametrize("serve", [[], ["--serve", "gunicorn", "--workers", "2", "--threads", "4"]],
                         ids=["flask", "gunicorn"])
def test_serves_the_four_routes_on_demo_data(sqlite_url, serve):
    port = _free_port()
    proc = _serve(sqlite_url, port, "--no-live", *serve)
    try:
        _wait_listening(proc, port)
        loaded = demo.count(sqlite_url)
        assert loaded > 1000
        with test_data.engine(sqlite_url).connect() as conn:
            first, last = conn.execute(select(func.min(TestData.created_at), func.max(TestData.created_at))).one()
        assert first.date() == date.today() - timedelta(days=1)  # two days up to now
        assert last <= datetime.now()
        for route in ("options", "overall", "hourly", "defect"):
            status, body = _post(f"http://127.0.0.1:{port}/api/data_visual/{route}?lang=zh", {"area": "ICT"})
            assert status == 200
            assert body["data"]["rows"] == loaded
            assert body["data"]["areas"] == ["BURN-IN", "FCT", "ICT", "PACK"]
            assert body["message"].endswith("获取成功")
    finally:
        out = _stop(proc)
    assert f"loaded {loaded} test records" in out
    for route in ("options", "overall", "hourly", "defect"):
        assert f"http://127.0.0.1:{port}/api/data_visual/{route}" in out
    assert "curl -s -X POST" in out


def test_a_database_with_records_is_left_as_it_is(sqlite_url):
    demo.load(sqlite_url, [{"sernum": "only", "area": "ICT"}])
    port = _free_port()
    proc = _serve(sqlite_url, port, "--prefix", "/x", "--no-live")
    try:
        _wait_listening(proc, port)
        status, body = _post(f"http://127.0.0.1:{port}/x/options", {})
        assert (status, body["data"]["rows"], body["data"]["areas"]) == (200, 1, ["ICT"])
    finally:
        out = _stop(proc)
    assert "1 test records, nothing loaded" in out


def _rows(port):
    return _post(f"http://127.0.0.1:{port}/api/data_visual/options", {})[1]["data"]["rows"]


def _newest(url):
    test_data.dispose(url)
    with test_data.engine(url).connect() as conn:
        return conn.execute(select(func.max(TestData.created_at))).scalar()


@pytest.mark.parametrize("serve", [[], ["--serve", "gunicorn", "--workers", "2", "--threads", "2"]],
                         ids=["flask", "gunicorn"])
def test_the_live_line_writes_while_serving_and_stops_with_the_server(sqlite_url, serve):
    port = _free_port()
    # a busy line, so that a few seconds show several records
    proc = _serve(sqlite_url, port, "--units", "20000", *serve)
    try:
        _wait_listening(proc, port)
        writer = [c for c in psutil.Process(proc.pid).children() if "serve.py" in " ".join(c.cmdline())]
        first = _rows(port)
        deadline = time.monotonic() + 30
        while _rows(port) <= first and time.monotonic() < deadline:
            time.sleep(0.5)
        assert _rows(port) > first
        assert datetime.now() - _newest(sqlite_url) < timedelta(seconds=60)
    finally:
        out = _stop(proc)
    assert "live line: about" in out and "Traceback" not in out
    assert writer and all(not c.is_running() or c.status() == psutil.STATUS_ZOMBIE for c in writer)
    n = demo.count(sqlite_url)
    time.sleep(2)
    assert demo.count(sqlite_url) == n  # nobody writes any more


def test_the_live_line_goes_on_beside_the_records_of_an_earlier_run(sqlite_url):
    port = _free_port()
    demo.load(sqlite_url, [{"sernum": "old", "area": "ICT", "created_at": datetime.now() - timedelta(days=3)}])
    proc = _serve(sqlite_url, port, "--units", "20000")
    try:
        _wait_listening(proc, port)
        # the warm-up: hours of the line written at once, then the line itself
        deadline = time.monotonic() + 60
        while datetime.now() - _newest(sqlite_url) > timedelta(seconds=60) and time.monotonic() < deadline:
            time.sleep(0.5)
        assert datetime.now() - _newest(sqlite_url) < timedelta(seconds=60)
        assert _rows(port) > 1000
    finally:
        out = _stop(proc)
    assert "1 test records, nothing loaded" in out


def test_a_fixed_history_without_the_live_line_is_the_same_every_time():
    made = [dbs.create_database("sqlite") for _ in range(2)]
    args = serve_py.parser().parse_args(["--end", "2024-03-10", "--days", "2", "--units", "500", "--no-live"])
    try:
        for url, now in zip(made, (datetime(2024, 3, 9, 12), datetime(2030, 1, 1))):
            assert serve_py.prepare(url, args, now) is None
        first, second = (_stored(u) for u in made)
        assert first == second and len(first) > 5000
        assert first[0][6].date() == date(2024, 3, 9) and first[-1][6].date() == date(2024, 3, 10)
    finally:
        for url in made:
            dbs.drop_database(url)


def _stored(url):
    with test_data.engine(url).connect() as conn:
        return [tuple(r) for r in conn.execute(
            select(*(TestData.__table__.c[c] for c in demo.COLUMNS)).order_by(TestData.id)).all()]


# ---------------------------------------------------------------- failing in one line


def _fails(*args, timeout=60):
    env = dict(os.environ, PYTHONPATH=str(HERE))
    env.pop("ORLITH_DATABASE_URL", None)
    done = subprocess.run([sys.executable, str(SERVE), "--module", "stand_in_api", *args], env=env, cwd="/",
                          capture_output=True, text=True, timeout=timeout)
    assert done.returncode == 1, done.stdout + done.stderr
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and "Traceback" not in done.stdout + done.stderr, done.stderr
    return lines[0]


SERVER_DOWN = "Is its server running"


@pytest.mark.parametrize("url, cause, hint", [
    ("postgresql+psycopg://postgres@127.0.0.1:1/orlith", "OperationalError: connection", SERVER_DOWN),
    ("mysql+mysqldb://root@127.0.0.1:1/orlith", "OperationalError: ", SERVER_DOWN),
    ("postgresql+psycopg://postgres:secret@127.0.0.1:1/orlith", "OperationalError: connection", SERVER_DOWN),
    ("sqlite:////nonexistent-folder/x/orlith.sqlite", "OperationalError: unable to open database file",
     "Does its folder exist"),
    ("nosuchdb://x", "NoSuchModuleError: ", "Is the URL right?"),
    ("not a url", "ArgumentError: ", "Is the URL right?"),
])
def test_a_database_that_cannot_be_used_is_one_line(url, cause, hint):
    line = _fails("--url", url, "--port", str(_free_port()))
    assert line.startswith("./dev demo: cannot use the database ")
    assert cause in line and hint in line
    assert "secret" not in line
    assert url.replace("secret", "***") in line


def test_a_port_in_use_is_one_line_before_anything_is_loaded(sqlite_url, tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        s.listen()
        port = s.getsockname()[1]
        url = f"sqlite:///{tmp_path}/never.sqlite"
        line = _fails("--url", url, "--port", str(port), timeout=10)
    assert line == (f"./dev demo: port {port} on 127.0.0.1 is in use (another ./dev demo?): "
                    "stop that server, or pick another port with --port.")
    assert not (tmp_path / "never.sqlite").exists()
