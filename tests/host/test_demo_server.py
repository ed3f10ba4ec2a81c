"""host/serve.py: fills an empty database once, then serves the route group with
Flask's server or gunicorn threads (here the stand-in group; the real one is the
analytics tests' business)."""
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request
from pathlib import Path

from datetime import date, datetime, timedelta

import pytest
from sqlalchemy import func, select

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import demo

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
    proc = _serve(sqlite_url, port, *serve)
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
    proc = _serve(sqlite_url, port, "--prefix", "/x")
    try:
        _wait_listening(proc, port)
        status, body = _post(f"http://127.0.0.1:{port}/x/options", {})
        assert (status, body["data"]["rows"], body["data"]["areas"]) == (200, 1, ["ICT"])
    finally:
        out = _stop(proc)
    assert "1 test records, nothing loaded" in out
