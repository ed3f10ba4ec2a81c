"""The attacks the server tests and bench/host/slow_clients.py run on loopback, and what they measure:
servers as subprocesses, slow clients, large bodies, and the peak memory of the serving processes."""
from __future__ import annotations

import http.client
import json
import os
import pathlib
import socket
import subprocess
import sys
import threading
import time
from contextlib import contextmanager
from typing import Iterator, Optional

from refhost import production

ROOT = pathlib.Path(__file__).resolve().parents[2]
API = "/api/data_visual"
WINDOW = {"start_time": "2024-03-01", "end_time": "2024-03-31"}
MB = 1024 * 1024


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def server_env(database_url: str, **config) -> dict:
    """The environment of a served host: its database, this build of the module, FLASK_ config keys."""
    env = dict(os.environ)
    env["ORLITH_DATABASE_URL"] = database_url
    paths = [env.get("PYTHONPATH", ""), str(ROOT / "host")]
    env["PYTHONPATH"] = os.pathsep.join(p for p in paths if p)
    for key, value in config.items():
        env[f"FLASK_{key}"] = json.dumps(value)
    return env


def wait_listening(proc: subprocess.Popen, port: int, seconds: float = 30.0) -> None:
    production.wait_for(lambda: production.connects(socket.AF_INET, ("127.0.0.1", port)), proc, "the server",
                        seconds)


class Served:
    """A server subprocess on a loopback port; `serving` are the processes that run the app."""

    def __init__(self, proc: subprocess.Popen, port: int, log: pathlib.Path, forks: bool):
        self.proc, self.port, self.log, self.forks = proc, port, log, forks

    def serving(self) -> list[int]:
        if not self.forks:
            return [self.proc.pid]
        path = pathlib.Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children")
        return [int(p) for p in path.read_text().split()]


@contextmanager
def threaded_server(env: dict, folder: pathlib.Path) -> Iterator[Served]:
    """Flask's own threaded server (werkzeug), one thread per connection."""
    port = free_port()
    log = folder / f"threaded-{port}.log"
    code = ("import sys; from werkzeug.serving import make_server; from refhost.app import create_app; "
            "make_server('127.0.0.1', int(sys.argv[1]), create_app(), threaded=True).serve_forever()")
    with open(log, "w") as out:
        proc = subprocess.Popen([sys.executable, "-c", code, str(port)], env=env, stdout=out, stderr=out)
    try:
        wait_listening(proc, port)
        yield Served(proc, port, log, forks=False)
    finally:
        production.stop(proc)


@contextmanager
def gunicorn_server(env: dict, folder: pathlib.Path, workers: int = 2, threads: int = 8) -> Iterator[Served]:
    """gunicorn with threads as the README's production line runs it, bound to a loopback port."""
    port = free_port()
    log = folder / f"gunicorn-{port}.log"
    with open(log, "w") as out:
        proc = subprocess.Popen(
            [sys.executable, "-m", "gunicorn", "-k", "gthread", "-w", str(workers), "--threads", str(threads),
             "-b", f"127.0.0.1:{port}", "--timeout", "60", "--graceful-timeout", "5", "--no-control-socket",
             "--chdir", str(ROOT / "host"), "refhost.wsgi:app"], env=env, stdout=out, stderr=out)
    try:
        wait_listening(proc, port)
        srv = Served(proc, port, log, forks=True)
        deadline = time.monotonic() + 20
        while len(srv.serving()) < workers and time.monotonic() < deadline:
            time.sleep(0.1)
        yield srv
    finally:
        production.stop(proc)


def post(port: int, route: str, body: bytes, timeout: float = 30.0,
         content_type: str = "application/json") -> tuple[int, Optional[dict], float]:
    """(status, JSON answer or None, seconds). A server that answers before it has read the whole body
    may close the connection under the sender: what it answered is read all the same."""
    started = time.perf_counter()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.putrequest("POST", API + route)
        conn.putheader("Content-Type", content_type)
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        try:
            view = memoryview(body)
            for i in range(0, len(body), 256 * 1024):
                conn.sock.sendall(view[i:i + 256 * 1024])
        except (BrokenPipeError, ConnectionResetError):
            pass
        r = conn.getresponse()
        payload = r.read()
        try:
            answer = json.loads(payload)
        except ValueError:
            answer = None
        return r.status, answer, time.perf_counter() - started
    finally:
        conn.close()


def light(port: int, timeout: float = 30.0) -> float:
    """Seconds a light request (/options on the window) took; raises when it got no 200."""
    status, answer, seconds = post(port, "/options", json.dumps(WINDOW).encode(), timeout=timeout)
    if status != 200 or not answer or answer["status"] is not True:
        raise AssertionError(f"/options answered {status}: {answer}")
    return seconds


def many_values(n: int = 5_000_000) -> bytes:
    """The body of the attack: /overall with an area of n comma-separated values (2 n bytes)."""
    return b'{"start_time": "2024-03-01", "end_time": "2024-03-31", "area": "' + b"A," * (n - 1) + b'A"}'


def rss_kib(pid: int, key: str = "VmRSS") -> int:
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise KeyError(key)


def reset_peak(pid: int) -> None:
    """The process's peak resident size (VmHWM) starts again from its present size."""
    pathlib.Path(f"/proc/{pid}/clear_refs").write_text("5")


class SlowClients:
    """`n` connections that each send a request header one line every `interval` seconds (`slow body`:
    the whole header, then the body one byte at a time), for at most `seconds`. Counts the connections the
    server closed on them."""

    def __init__(self, port: int, n: int, interval: float, seconds: float, slow_body: bool = False):
        self.port, self.n, self.interval, self.seconds, self.slow_body = port, n, interval, seconds, slow_body
        self.closed_by_server = 0
        self.opened = 0
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._one, args=(i,), daemon=True) for i in range(n)]

    def __enter__(self) -> "SlowClients":
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc) -> None:
        self._stop.set()
        for t in self._threads:
            t.join(timeout=self.interval + 5)

    def _one(self, i: int) -> None:
        deadline = time.monotonic() + self.seconds
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        except OSError:
            return
        with self._lock:
            self.opened += 1
        with s:
            try:
                s.sendall(f"POST {API}/options HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode())
                if self.slow_body:
                    s.sendall(b"Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n")
                k = 0
                while time.monotonic() < deadline and not self._stop.wait(self.interval):
                    s.sendall(b" " if self.slow_body else f"X-Slow-{k}: {i}\r\n".encode())
                    k += 1
                    if self._closed(s):
                        raise ConnectionResetError
            except OSError:
                with self._lock:
                    self.closed_by_server += 1

    @staticmethod
    def _closed(s: socket.socket) -> bool:
        # Anything from the server (an answer, or the end of the stream) means it gave up on us.
        s.setblocking(False)
        try:
            return s.recv(1, socket.MSG_PEEK) is not None
        except BlockingIOError:
            return False
        finally:
            s.setblocking(True)
            s.settimeout(5)
