"""The production line (nginx in front of gunicorn, 2 workers x 8 threads): slow clients wait in nginx and
are dropped when its waits run out, while /options answers; nginx's own errors are the host's envelope."""
from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from orlith.i18n import get_lang_from_request, get_message
from refhost import production
from refhost.app import DEFAULT_PREFIX, MAX_CONTENT_LENGTH

from .attacks import API, ROOT, SlowClients, free_port, light, post, wait_listening
from ..conftest import FIGURES

pytestmark = pytest.mark.timeout(300)  # liveness only

SLOW, INTERVAL, SECONDS = 64, 2.0, 24.0
IN_TIME = 10.0  # bare gunicorn with 16 such clients took 60 s and more


@pytest.fixture(scope="module")
def line(nginx, database_url, tmp_path_factory):
    folder = tmp_path_factory.mktemp("line")
    line = production.Line(folder, port=free_port())
    with open(folder / "servers.log", "w") as log, line.running(database_url, DEFAULT_PREFIX, output=log):
        for _ in range(8):
            light(line.port)
        yield line


def test_slow_clients_do_not_hold_the_line(line):
    # Half send their header a line every two seconds, half their body a byte every two seconds.
    latencies = []
    started = time.monotonic()
    with SlowClients(line.port, SLOW // 2, INTERVAL, SECONDS) as headers, \
            SlowClients(line.port, SLOW // 2, INTERVAL, SECONDS, slow_body=True) as bodies:
        time.sleep(INTERVAL * 2)  # all of them connected and waiting
        while time.monotonic() - started < SECONDS:
            latencies.append(light(line.port, timeout=IN_TIME))
            time.sleep(0.5)
    assert headers.opened == bodies.opened == SLOW // 2
    # nginx dropped them when its waits ran out (header 10 s in all, body 10 s between reads is
    # never reached at a byte every 2 s: those stay until the clients give up).
    assert headers.closed_by_server == SLOW // 2
    FIGURES.append(f"production line, {SLOW} slow clients ({SLOW // 2} header line / {SLOW // 2} body byte "
                   f"every {INTERVAL:.0f} s, {SECONDS:.0f} s): {len(latencies)} /options, max "
                   f"{max(latencies) * 1e3:.0f} ms, median {sorted(latencies)[len(latencies) // 2] * 1e3:.0f} ms; "
                   f"nginx dropped {headers.closed_by_server} slow headers")


def test_the_route_group_and_the_page_pass_through(line):
    status, answer, _ = post(line.port, "/overall", json.dumps(
        {"start_time": "2024-03-01", "end_time": "2024-03-31", "time_unit": "week"}).encode())
    assert status == 200 and answer["data"]["time_points"]
    status, head, page = raw_request(line, b"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    assert status == 200 and b"text/html" in head and b"<html" in page.lower()
    # The host's own errors pass through as it made them.
    status, answer, _ = post(line.port, "/options", b"{")
    assert status == 400 and answer["status"] is False


def raw_request(line, head: bytes) -> tuple[int, bytes, bytes]:
    """(status, head, body) of the answer to a request written as it is sent."""
    data = b""
    with socket.create_connection(("127.0.0.1", line.port), timeout=10) as s:
        s.sendall(head)
        while True:
            head_part, sep, body = data.partition(b"\r\n\r\n")
            if sep:
                length = next(int(v) for k, _, v in (h.partition(b":") for h in head_part.split(b"\r\n"))
                              if k.strip().lower() == b"content-length")
                if len(body) >= length:
                    return int(head_part.split()[1]), head_part, body[:length]
            chunk = s.recv(65536)
            if not chunk:
                raise AssertionError(f"the answer ended early: {data!r}")
            data += chunk


@pytest.mark.parametrize("query, accept", [
    ("", ""), ("?lang=zh", ""), ("?lang=zh-TW", ""), ("?lang=en", "zh-CN"), ("", "zh-CN,zh;q=0.9"),
    ("", "zh-TW"), ("", "en-US,zh;q=0.5"), ("?lang=fr", "zh"), ("?lang=ZH_cn", "en"), ("?lang=zhx", ""),
    ("", "zh-Hans-TW"), ("?lang=zh-Hans-HK", "zh"), ("?lang=eng", "zh-cn;q=0.8"),
])
def test_a_body_over_the_bound_is_refused_by_nginx_with_the_envelope(line, query, accept):
    head = (f"POST {API}/overall{query} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            f"Content-Length: {MAX_CONTENT_LENGTH + 1}\r\n" + (f"Accept-Language: {accept}\r\n" if accept else "")
            + "Connection: close\r\n\r\n").encode()
    status, head_part, body = raw_request(line, head)
    assert status == 413 and b"application/json" in head_part
    answer = json.loads(body)
    assert sorted(answer) == ["data", "message", "status", "time"]
    assert answer["status"] is False and answer["data"] is None and answer["time"].startswith("the request cost ")

    class Request:  # what the host's i18n reads of a request
        args = {"lang": query.partition("=")[2]} if query else {}
        accept_languages = [(t.split(";")[0].strip(), 1.0) for t in accept.split(",") if t]

    assert answer["message"] == get_message("DATA_VISUAL_PARAM_ERROR", get_lang_from_request(Request))


def test_a_header_past_nginx_bound_gets_the_envelope(line):
    head = (f"POST {API}/options HTTP/1.1\r\nHost: x\r\nX-Big: {'x' * 9000}\r\nConnection: close\r\n\r\n").encode()
    status, _, body = raw_request(line, head)
    assert status == 400 and json.loads(body)["status"] is False


def test_the_generated_config_uses_only_the_line_folder(line):
    text = line.config.read_text()
    for directive in ("pid", "error_log", "access_log", "client_body_temp_path", "proxy_temp_path",
                      "fastcgi_temp_path", "uwsgi_temp_path", "scgi_temp_path"):
        value = next(ln for ln in text.splitlines() if ln.strip().startswith(directive + " "))
        assert f'"{line.folder}/' in value, value
    assert f"listen 127.0.0.1:{line.port};" in text and "proxy_pass http://unix:" in text
    assert f"client_max_body_size {MAX_CONTENT_LENGTH // 1024}k;" in text


def test_the_demo_serves_the_production_line_and_stops_it(nginx, tmp_path):
    port = free_port()
    folder = ROOT / "var" / f"nginx-{port}"
    env = dict(os.environ)
    env.pop("ORLITH_DATABASE_URL", None)
    demo = subprocess.Popen([sys.executable, str(ROOT / "host" / "serve.py"), "--serve", "production",
                             "--url", f"sqlite:///{tmp_path}/demo.sqlite", "--days", "2", "--units", "300",
                             "--port", str(port)], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    try:
        wait_listening(demo, port, seconds=120)
        light(port)
        children = {int(p) for p in open(f"/proc/{demo.pid}/task/{demo.pid}/children").read().split()}
        assert len(children) == 3  # gunicorn's master, nginx's and the live line's writer
        assert (folder / "nginx.conf").exists() and (folder / "gunicorn.sock").exists()
        demo.send_signal(signal.SIGTERM)
        out, _ = demo.communicate(timeout=30)
        assert demo.returncode == 0, out
        assert not [p for p in children if os.path.exists(f"/proc/{p}")], out
    finally:
        if demo.poll() is None:
            demo.kill()
            demo.wait()
        shutil.rmtree(folder, ignore_errors=True)
