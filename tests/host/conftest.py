import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
HOST = HERE.parents[1] / "host"
for folder in (HOST, HERE):  # the host's packages; the stand-in route group
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

from orlith.models.dutlab import test_data  # noqa: E402
from refhost import dbs  # noqa: E402


@pytest.fixture(params=dbs.KINDS)
def db_url(request):
    """An empty database with the schema, one per kind; dropped afterwards."""
    url = dbs.create_database(request.param)
    try:
        dbs.create_schema(url)
        yield url
    finally:
        dbs.drop_database(url)


@pytest.fixture
def sqlite_url():
    url = dbs.create_database("sqlite")
    try:
        dbs.create_schema(url)
        yield url
    finally:
        dbs.drop_database(url)


@pytest.fixture(autouse=True)
def _model_back_to_default():
    yield
    test_data.configure(None)
