"""Demo host: the analytics route group and its page over a simulated line, served on the loopback.

    ./dev demo [--url URL] [--days 30] [--units 40000] [--seed 7] [--end DATE] [--no-live] [--reset]
               [--host 127.0.0.1] [--port 8000] [--serve flask|gunicorn|production] [--workers 2] [--threads 8]
               [--prefix /api/data_visual] [--module NAME]

(./dev demo runs `.venv/bin/python host/serve.py ARGS`.) When the database has no test records
yet, it first loads the seeded history of the line: the days up to today, up to now (with --end,
the days up to that one). Then a live line goes on writing records as they are tested, through the
host's model and session in a process of its own, until the server stops; --no-live leaves the
records as they are, and with --end the same arguments give the same records every time.

It serves with Flask's own threaded server, or with `--serve gunicorn` under gunicorn with
threads; that is the same as running

    ORLITH_DATABASE_URL=URL .venv/bin/gunicorn --threads 8 -w 2 -b 127.0.0.1:8000 \\
        --no-control-socket --chdir host refhost.wsgi:app

`--serve production` puts nginx in front of that gunicorn (host/refhost/production.py): nginx listens
on --host:--port and buffers every request and answer, so slow clients wait in nginx, not in gunicorn's
threads; gunicorn listens on a Unix socket. The generated nginx.conf, the pid, logs and temporary files
are in var/nginx-PORT at the project root.

The database is --url, else ORLITH_DATABASE_URL, else the SQLite file host/var/orlith.sqlite.
--module serves the `bp` of another module (ORLITH_API_MODULE), e.g. a plain Python
implementation to compare the analytics module with under the same server.

Only the standard library is imported before the arguments are read, so --help needs no set-up.
"""
from __future__ import annotations

import argparse
import atexit
import os
import signal
import socket
import sys
import time
from datetime import date, datetime, timedelta
from pathlib import Path

HOST_DIR = Path(__file__).resolve().parent
if str(HOST_DIR) not in sys.path:
    sys.path.insert(0, str(HOST_DIR))

ROUTES = ("options", "overall", "hourly", "defect", "pareto", "stations", "retest", "units", "records", "area_order")
DEFAULT_DAYS = 30
DEFAULT_UNITS = 40_000


class DemoError(Exception):
    """A failure the user can act on: one line, exit status 1."""


# ------------------------------------------------------------------ servers


def serve_flask(a: argparse.Namespace, url: str) -> None:
    from refhost.app import create_app

    # A plain SIGTERM would skip the exit handlers that stop the live line.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    app = create_app(prefix=a.prefix)
    app.run(host=a.host, port=a.port, threaded=True, debug=False, use_reloader=False)


def serve_gunicorn(a: argparse.Namespace, url: str) -> None:
    from gunicorn.app.base import BaseApplication

    from orlith.models.dutlab import test_data

    test_data.dispose()  # no pooled connections across the fork
    # The workers build their app from these.
    os.environ[test_data.ENV_VAR] = url
    os.environ["ORLITH_API_PREFIX"] = a.prefix

    class DemoServer(BaseApplication):
        def load_config(self):
            for key, value in {
                "bind": f"{a.host}:{a.port}",
                "workers": a.workers,
                "threads": a.threads,
                "worker_class": "gthread",
                "chdir": str(HOST_DIR),
                # one shared default control socket would tie concurrent servers together
                "control_socket_disable": True,
            }.items():
                self.cfg.set(key, value)

        def load(self):
            from refhost.wsgi import app
            return app

    DemoServer().run()


def serve_production(a: argparse.Namespace, url: str) -> None:
    from orlith.models.dutlab import test_data
    from refhost import production

    test_data.dispose()  # no pooled connections into the workers
    rc = production.serve(url, a.prefix, a.host, a.port, a.workers, a.threads,
                          HOST_DIR.parent / "var" / f"nginx-{a.port}")
    if rc:
        sys.exit(rc)


# The serve modes: --serve NAME runs SERVERS[NAME](args, database URL) until the server stops.
SERVERS = {
    "flask": serve_flask,
    "gunicorn": serve_gunicorn,
    "production": serve_production,  # nginx in front of gunicorn
}


# ---------------------------------------------------------------- arguments


def parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="./dev demo",
        description="Serve the dashboard and the routes over a simulated production line: "
                    "load its history into an empty database, then keep writing its records live.")
    db = p.add_argument_group("data")
    db.add_argument("--url", help="database URL (default: ORLITH_DATABASE_URL, else the SQLite file host/var/orlith.sqlite)")
    db.add_argument("--days", type=int, default=DEFAULT_DAYS, help=f"days of history (default {DEFAULT_DAYS})")
    db.add_argument("--units", type=int, default=DEFAULT_UNITS,
                    help=f"units entering the line over those days, about (default {DEFAULT_UNITS}); "
                         "the live line keeps that pace")
    db.add_argument("--end", type=date.fromisoformat, metavar="DATE",
                    help="last day of the history, YYYY-MM-DD (default today, up to now); "
                         "with --no-live the same records every time")
    db.add_argument("--seed", type=int, default=7)
    db.add_argument("--live", action=argparse.BooleanOptionalAction, default=True,
                    help="keep writing the line's records as they are tested (default on)")
    db.add_argument("--reset", action="store_true",
                    help="drop the table's records first and load the history anew")
    srv = p.add_argument_group("server")
    srv.add_argument("--host", default="127.0.0.1")
    srv.add_argument("--port", type=int, default=8000)
    srv.add_argument("--prefix", default="/api/data_visual", help="where the routes are mounted")
    srv.add_argument("--serve", choices=tuple(SERVERS), default="flask")
    srv.add_argument("--workers", type=int, default=2, help="gunicorn worker processes")
    srv.add_argument("--threads", type=int, default=8, help="gunicorn threads per worker")
    srv.add_argument("--module", help="module whose `bp` is served (default: the analytics module)")
    return p


# --------------------------------------------------------------- the data


def _day_end(d: date) -> datetime:
    return datetime(d.year, d.month, d.day) + timedelta(days=1) - timedelta(microseconds=1)


def prepare(url: str, a: argparse.Namespace, now: datetime):
    """Load the history into an empty database; returns the records the live line is to write
    (None without it)."""
    from orlith.models.dutlab import test_data
    from refhost import dbs, demo

    if dbs.ensure_database(url):
        print(f"created database {test_data.engine(url).url.database}", flush=True)
    eng = test_data.engine(url)
    where = eng.url.render_as_string(hide_password=True)
    if a.reset:
        demo.reset(eng)
    start, end = demo.days_window(None, a.end, a.days)
    rate = demo.units_per_hour(a.units, start, a.days)
    have = demo.count(eng)
    if have:
        print(f"database {where}: {have} test records, nothing loaded (--reset loads the history anew)",
              flush=True)
        return demo.resumed(a.seed, rate, now, every_step=True) if a.live else None

    until = _day_end(end) if a.end is not None and not a.live else min(_day_end(end), now)
    print(f"database {where} is empty: loading the line's history, about {a.units} units over "
          f"{start} .. {min(until, _day_end(end)):%Y-%m-%d %H:%M} (seed {a.seed}) ...", flush=True)
    t = time.perf_counter()
    cut = demo.Cut(demo.history(a.seed, start, end, units=a.units, every_step=True), until)
    n = demo.load(eng, cut)
    print(f"loaded {n} test records in {time.perf_counter() - t:.1f} s", flush=True)
    if not a.live:
        return None
    if until == now:
        return cut.rest()  # the line goes on where its history stops
    return demo.resumed(a.seed, rate, now, every_step=True)


def _unreachable(url: str, exc: BaseException) -> DemoError:
    from sqlalchemy.engine import make_url
    from sqlalchemy.exc import ArgumentError

    from refhost import demo

    try:
        u = make_url(url)
        shown, backend = u.render_as_string(hide_password=True), u.get_backend_name()
    except Exception:
        shown, backend = url, ""
    if isinstance(exc, (ArgumentError, ImportError)):
        hint = ("Is the URL right? For example postgresql+psycopg://postgres@127.0.0.1:5432/orlith "
                "or sqlite:////absolute/path/orlith.sqlite.")
    elif backend == "sqlite":
        hint = "Does its folder exist, and may this user write there? Pick another file with --url."
    else:
        hint = "Is its server running (bash .ci/services starts this machine's loopback ones)? Pick another with --url."
    return DemoError(f"cannot use the database {shown}: {demo.cause(exc)}. {hint}")


def check_port(host: str, port: int) -> None:
    """Fail before the load, not after it, when the server could not listen."""
    try:
        with socket.create_server((host, port)):  # SO_REUSEADDR, as the servers bind
            pass
    except OSError as exc:
        if getattr(exc, "errno", None) == 98:  # EADDRINUSE
            raise DemoError(f"port {port} on {host} is in use (another ./dev demo?): "
                            "stop that server, or pick another port with --port.") from None
        raise DemoError(f"cannot listen on {host} port {port}: {exc.strerror or exc}. "
                        "Pick another with --host or --port.") from None


def banner(a: argparse.Namespace, live: bool, rate: float) -> None:
    print(f"dashboard: http://{a.host}:{a.port}/", flush=True)
    base = f"http://{a.host}:{a.port}{a.prefix}"
    print("routes (POST, JSON body):")
    for r in ROUTES:
        print(f"  {base}/{r}")
    end = a.end or date.today()
    start = end - timedelta(days=6)
    print("example:")
    print(f"  curl -s -X POST {base}/overall -H 'Content-Type: application/json' "
          f"-d '{{\"start_time\": \"{start}\", \"end_time\": \"{end}\", \"time_unit\": \"day\", "
          f"\"area\": \"ICT,FCT\"}}'")
    if live:
        print(f"live line: about {rate:.0f} units an hour enter it at full shift, each record written when "
              "its step is tested (--no-live: no live line)")
    sys.stdout.flush()


def _stop_live(pid: int, owner: int) -> None:
    if os.getpid() != owner:  # a forked server worker leaving: the line is not its own
        return
    try:
        os.kill(pid, signal.SIGTERM)
        os.waitpid(pid, 0)
    except (ProcessLookupError, ChildProcessError):
        pass


def run(a: argparse.Namespace) -> int:
    check_port(a.host, a.port)
    from sqlalchemy.exc import SQLAlchemyError

    from orlith.models.dutlab import test_data
    from refhost import demo
    from refhost.app import MODULE_ENV

    if a.module:
        os.environ[MODULE_ENV] = a.module
    url = a.url or test_data.database_url()
    try:
        url = test_data.normalize_url(url)
        test_data.configure(url)
        live = prepare(url, a, datetime.now())
    except (SQLAlchemyError, ImportError, OSError, ValueError) as exc:
        raise _unreachable(url, exc) from None
    if live is not None:
        atexit.register(_stop_live, demo.start_live(live), os.getpid())
    start, _ = demo.days_window(None, a.end, a.days)
    banner(a, live is not None, demo.units_per_hour(a.units, start, a.days))
    SERVERS[a.serve](a, url)
    return 0


def main(argv=None) -> int:
    a = parser().parse_args(argv)
    try:
        return run(a)
    except DemoError as exc:
        print(f"./dev demo: {exc}", file=sys.stderr, flush=True)
        return 1


if __name__ == "__main__":
    sys.exit(main())
