"""Servers started as subprocesses on loopback under attack: Flask's threaded server, gunicorn, and the
production line (nginx in front of gunicorn). Kept apart from the module suites; a few minutes in all.

They serve a SQLite file of their own with a month of demo data; their figures are printed at the end of
the run with the others. nginx is Debian's package
(`apt-get install nginx`); without it the production tests fail.
"""
from __future__ import annotations

import shutil
import sys
from datetime import date
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parents[2] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

from orlith.models.dutlab import test_data  # noqa: E402
from refhost import dbs, demo  # noqa: E402

@pytest.fixture(scope="session")
def database_url():
    url = dbs.create_database("sqlite")
    try:
        dbs.create_schema(url)
        demo.load(url, demo.generate(seed=3, start=date(2024, 3, 1), end=date(2024, 3, 31), units=1_500))
        test_data.dispose(url)
        yield url
    finally:
        dbs.drop_database(url)


@pytest.fixture(scope="session")
def nginx():
    path = shutil.which("nginx") or ("/usr/sbin/nginx" if Path("/usr/sbin/nginx").exists() else None)
    if path is None:
        pytest.fail("nginx is not installed: apt-get install nginx (the production line runs Debian's package)")
    return path
