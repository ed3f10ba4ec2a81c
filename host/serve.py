"""Demo host: the analytics route group on demo data, served on the loopback.

    ./dev demo [--url URL] [--days 30] [--units 40000] [--seed 7]
               [--host 127.0.0.1] [--port 8000] [--serve flask|gunicorn|production] [--workers 2] [--threads 8]
               [--prefix /api/data_visual] [--module NAME]

(./dev demo runs `.venv/bin/python host/serve.py ARGS`.) When the database has no
test records yet, it first loads seeded demo data of the last days, up to now. Then it serves
with Flask's own threaded server, or with `--serve gunicorn` under gunicorn with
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
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from datetime import date, datetime, timedelta
from pathlib import Path

HOST_DIR = Path(__file__).resolve().parent
if str(HOST_DIR) not in sys.path:
    sys.path.insert(0, str(HOST_DIR))

from orlith.models.dutlab import test_data  # noqa: E402
from refhost import dbs, demo  # noqa: E402
from refhost.app import DEFAULT_PREFIX, MODULE_ENV  # noqa: E402

ROUTES = ("options", "overall", "hourly", "defect", "pareto", "stations", "retest", "units")


def ensure_data(url: str, days: int, units: int, seed: int) -> None:
    if dbs.ensure_database(url):
        print(f"created database {test_data.engine(url).url.database}", flush=True)
    eng = test_data.engine(url)
    where = eng.url.render_as_string(hide_password=True)
    have = demo.count(eng)
    if have:
        print(f"database {where}: {have} test records, nothing loaded", flush=True)
        return
    end = date.today()
    start = end - timedelta(days=days - 1)
    print(f"database {where} is empty: loading {units} demo units over {start} .. {end} "
          f"(seed {seed}) ...", flush=True)
    now = datetime.now()
    t = time.perf_counter()
    rows = demo.generate(seed=seed, start=start, end=end, units=units)
    # nothing from later today: the line is running right now
    n = demo.load(eng, (r for r in rows if r["created_at"] <= now))
    print(f"loaded {n} test records in {time.perf_counter() - t:.1f} s", flush=True)


def banner(host: str, port: int, prefix: str) -> None:
    print(f"dashboard: http://{host}:{port}/", flush=True)
    base = f"http://{host}:{port}{prefix}"
    print("routes (POST, JSON body):")
    for r in ROUTES:
        print(f"  {base}/{r}")
    end = date.today()
    start = end - timedelta(days=6)
    print("example:")
    print(f"  curl -s -X POST {base}/overall -H 'Content-Type: application/json' "
          f"-d '{{\"start_time\": \"{start}\", \"end_time\": \"{end}\", \"time_unit\": \"day\", "
          f"\"area\": \"ICT,FCT\"}}'", flush=True)


def serve_gunicorn(url: str, prefix: str, host: str, port: int, workers: int, threads: int) -> None:
    from gunicorn.app.base import BaseApplication

    # The workers build their app from these.
    os.environ[test_data.ENV_VAR] = url
    os.environ["ORLITH_API_PREFIX"] = prefix

    class DemoServer(BaseApplication):
        def load_config(self):
            for key, value in {
                "bind": f"{host}:{port}",
                "workers": workers,
                "threads": threads,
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


def main(argv=None) -> int:
    p = argparse.ArgumentParser(prog="./dev demo", description="Serve the demo host.")
    p.add_argument("--url", help="database URL (default: ORLITH_DATABASE_URL, else the SQLite file)")
    p.add_argument("--days", type=int, default=30, help="days of demo data when the database is empty")
    p.add_argument("--units", type=int, default=40_000, help="demo units when the database is empty")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8000)
    p.add_argument("--prefix", default=DEFAULT_PREFIX)
    p.add_argument("--serve", choices=("flask", "gunicorn", "production"), default="flask",
                   help="production: nginx in front of gunicorn")
    p.add_argument("--module", help="module whose `bp` is served (default: the analytics module)")
    p.add_argument("--workers", type=int, default=2, help="gunicorn worker processes")
    p.add_argument("--threads", type=int, default=8, help="gunicorn threads per worker")
    a = p.parse_args(argv)

    url = test_data.normalize_url(a.url) if a.url else test_data.database_url()
    test_data.configure(url)
    if a.module:
        os.environ[MODULE_ENV] = a.module
    ensure_data(url, a.days, a.units, a.seed)
    banner(a.host, a.port, a.prefix)

    if a.serve == "production":
        from refhost import production
        test_data.dispose()  # no pooled connections into the workers
        return production.serve(url, a.prefix, a.host, a.port, a.workers, a.threads,
                                HOST_DIR.parent / "var" / f"nginx-{a.port}")

    if a.serve == "gunicorn":
        test_data.dispose()  # no pooled connections across the fork
        serve_gunicorn(url, a.prefix, a.host, a.port, a.workers, a.threads)
        return 0

    from refhost.app import create_app
    app = create_app(prefix=a.prefix)
    app.run(host=a.host, port=a.port, threaded=True, debug=False, use_reloader=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
