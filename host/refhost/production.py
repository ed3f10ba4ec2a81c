"""The production line of the reference host: nginx in front of gunicorn.

gunicorn's threads read a request from its client themselves, so a client that sends its header one line
every few seconds holds a thread; 16 of them hold all of 2 workers x 8 threads. nginx (Debian's package)
reads every request completely and every answer completely in its event loop, so a slow client waits in
nginx, and gunicorn sees only whole requests; nginx also bounds the body, the header and every wait.

Everything of one line lives in one folder of ours: the generated nginx.conf, its pid, logs and
temporary files, and gunicorn's Unix socket (`./dev demo --serve production` uses var/nginx-PORT at the
project root). nginx listens on `host:port` (loopback by default); gunicorn listens only on the socket.

    line = Line(folder, port=8000)
    with line.running(database_url, prefix):
        ...                                    # http://127.0.0.1:8000/
"""
from __future__ import annotations

import contextlib
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Iterator, Optional

from orlith.i18n import get_message
from orlith.models.dutlab import test_data
from refhost.app import ERROR_KEY, MAX_CONTENT_LENGTH

HOST_DIR = Path(__file__).resolve().parents[1]
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

# Waits nginx allows a client, and gunicorn.
HEADER_SECONDS = 10       # the whole request header
BODY_SECONDS = 10         # between two reads of the body
SEND_SECONDS = 30         # between two writes of the answer
KEEPALIVE_SECONDS = 30    # an idle connection between requests
ANSWER_SECONDS = 120      # the slowest route on a month of a busy line
# Errors nginx answers itself (the host's own errors pass through as the host made them).
NGINX_ERRORS = (400, 413, 414, 494, 500, 502, 503, 504)


@dataclass
class Line:
    folder: Path
    host: str = "127.0.0.1"
    port: int = 8000
    workers: int = 2
    threads: int = 8
    # (gunicorn, nginx) while running
    processes: tuple = field(default=(), init=False, repr=False)

    @property
    def socket(self) -> Path:
        return self.folder / "gunicorn.sock"

    @property
    def config(self) -> Path:
        return self.folder / "nginx.conf"

    @property
    def url(self) -> str:
        return f"http://{self.host}:{self.port}"

    def write_config(self) -> Path:
        self.folder.mkdir(parents=True, exist_ok=True)
        self.config.write_text(nginx_config(self))
        return self.config

    def gunicorn_command(self) -> list[str]:
        return [sys.executable, "-m", "gunicorn", "-k", "gthread", "-w", str(self.workers),
                "--threads", str(self.threads), "-b", f"unix:{self.socket}", "--timeout", "60",
                "--graceful-timeout", "5",
                # one shared default control socket would tie concurrent servers together
                "--no-control-socket", "--chdir", str(HOST_DIR), "refhost.wsgi:app"]

    def nginx_command(self) -> list[str]:
        return [NGINX, "-p", str(self.folder), "-c", str(self.config), "-e", str(self.folder / "error.log")]

    @contextlib.contextmanager
    def running(self, database_url: str, prefix: str, env: Optional[dict] = None,
                output=None) -> Iterator["Line"]:
        """gunicorn, then nginx in front of it; both stopped when the block is left."""
        self.write_config()
        check = subprocess.run(self.nginx_command() + ["-t", "-q"], capture_output=True, text=True)
        if check.returncode != 0:
            raise RuntimeError(f"nginx refused {self.config}:\n{check.stderr}")
        env = dict(os.environ if env is None else env)
        env[test_data.ENV_VAR] = database_url
        env["ORLITH_API_PREFIX"] = prefix
        with contextlib.suppress(FileNotFoundError):
            self.socket.unlink()
        with contextlib.ExitStack() as stack:
            app = subprocess.Popen(self.gunicorn_command(), env=env, stdout=output, stderr=output)
            stack.callback(stop, app, signal.SIGTERM)
            wait_for(lambda: connects(socket.AF_UNIX, str(self.socket)), app, "gunicorn")
            proxy = subprocess.Popen(self.nginx_command(), stdout=output, stderr=output)
            stack.callback(stop, proxy, signal.SIGQUIT)  # graceful: answers in flight are finished
            wait_for(lambda: connects(socket.AF_INET, (self.host, self.port)), proxy, "nginx")
            self.processes = (app, proxy)
            yield self


def _quoted(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def _json_text(text: str) -> str:
    # A JSON string without its quotes, inside nginx's quotes: nothing there may need escaping.
    out = json.dumps(text, ensure_ascii=False)[1:-1]
    if any(c in out for c in "$'\"\\"):
        raise ValueError(f"message {text!r} cannot go into nginx's answer as it is")
    return out


def nginx_config(line: Line) -> str:
    folder = line.folder
    path = lambda name: _quoted(str(folder / name))  # noqa: E731
    # As root the workers would become nobody, who may not reach this folder; they keep our user.
    user = f"user {pwd.getpwuid(os.geteuid()).pw_name};\n" if os.geteuid() == 0 else ""
    en, zh = get_message(ERROR_KEY, "en"), get_message(ERROR_KEY, "zh_CN")
    errors = "\n".join(
        f"        error_page {code} @error_{code};\n"
        f"        location @error_{code} {{\n"
        f"            default_type application/json;\n"
        f"            return {400 if code == 494 else code} '{{\"status\": false, \"message\": \"$orlith_message\", "
        f"\"time\": \"the request cost ${{request_time}}s\", \"data\": null}}';\n"
        f"        }}"
        for code in NGINX_ERRORS)
    body_kib = MAX_CONTENT_LENGTH // 1024
    return f"""# Generated by host/refhost/production.py for {line.url}; regenerated at every start.
{user}worker_processes 1;
daemon off;
pid {path("nginx.pid")};
error_log {path("error.log")} warn;

events {{
    worker_connections 1024;
}}

http {{
    access_log {path("access.log")};
    client_body_temp_path {path("client_body")};
    proxy_temp_path {path("proxy")};
    fastcgi_temp_path {path("fastcgi")};
    uwsgi_temp_path {path("uwsgi")};
    scgi_temp_path {path("scgi")};
    server_tokens off;

    # A slow client waits here, and is dropped when a wait runs out.
    client_header_timeout {HEADER_SECONDS}s;
    client_body_timeout {BODY_SECONDS}s;
    send_timeout {SEND_SECONDS}s;
    keepalive_timeout {KEEPALIVE_SECONDS}s;
    reset_timedout_connection on;
    client_header_buffer_size 1k;
    large_client_header_buffers 4 8k;
    # The host's own bound; a body up to it is held in memory, never written to disk.
    client_max_body_size {body_kib}k;
    client_body_buffer_size {body_kib}k;

    # The host's message for nginx's own errors: ?lang= first, else the first Accept-Language tag.
    map "$arg_lang|$http_accept_language" $orlith_message {{
        default "{_json_text(en)}";
        "~*^en([-_][^|]*)?\\|" "{_json_text(en)}";
        "~*^zh(?![^|]*[-_](hant|tw|hk|mo)([-_|]))([-_][^|]*)?\\|" "{_json_text(zh)}";
        "~*^[^|]*\\|\\s*zh(?![^,;]*[-_](hant|tw|hk|mo)([-_,;]|$))([-_][^,;]*)?([,;]|$)" "{_json_text(zh)}";
    }}

    server {{
        listen {line.host}:{line.port};

        location / {{
            proxy_pass http://unix:{line.socket}:;
            proxy_set_header Host $http_host;
            proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
            proxy_set_header X-Forwarded-Proto $scheme;
            # The whole request before gunicorn sees it; the whole answer before the client gets it.
            proxy_request_buffering on;
            proxy_buffering on;
            proxy_buffers 64 16k;
            proxy_connect_timeout 5s;
            proxy_send_timeout {SEND_SECONDS}s;
            proxy_read_timeout {ANSWER_SECONDS}s;
        }}

{errors}
    }}
}}
"""


def connects(family: int, address) -> bool:
    """Whether a server accepts a connection at the address now."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.settimeout(0.5)
        try:
            s.connect(address)
            return True
        except OSError:
            return False


def wait_for(ready, proc: subprocess.Popen, name: str, seconds: float = 30.0) -> None:
    """Until ready() holds; fails when the process exits first or the time runs out."""
    deadline = time.monotonic() + seconds
    while not ready():
        if proc.poll() is not None:
            raise RuntimeError(f"{name} exited with {proc.returncode}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"{name} did not start listening within {seconds:.0f} s")
        time.sleep(0.1)


def stop(proc: subprocess.Popen, sig: int = signal.SIGTERM) -> None:
    """Signals the process and waits for it; killed when it is not gone after 15 s."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        proc.wait(timeout=15)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def serve(url: str, prefix: str, host: str, port: int, workers: int, threads: int, folder: Path) -> int:
    """Runs the line until interrupted (Ctrl-C or SIGTERM)."""
    line = Line(folder, host=host, port=port, workers=workers, threads=threads)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(True))
    try:
        with line.running(url, prefix):
            print(f"nginx {line.url} -> gunicorn -w {workers} --threads {threads} on {line.socket}; "
                  f"config {line.config}", flush=True)
            while not stop and all(p.poll() is None for p in line.processes):
                time.sleep(0.5)
            failed = [p for p in line.processes if p.poll() is not None]
            if failed and not stop:
                print(f"{'gunicorn' if failed[0] is line.processes[0] else 'nginx'} exited "
                      f"with {failed[0].returncode}; see {folder}", file=sys.stderr, flush=True)
                return 1
    except KeyboardInterrupt:
        pass
    return 0
