import sys
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parents[2] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

from orlith.models.dutlab import test_data  # noqa: E402
from tests.clickhouse import kinds  # noqa: E402
from tests.clickhouse.kit import clickhouse_database, clickhouse_db  # noqa: E402,F401


@pytest.fixture(scope="session")
def chdb_url(tmp_path_factory):
    """The one chdb data folder of this process, with the model's table."""
    pytest.importorskip("chdb", reason="chdb is installed from requirements-chdb.txt")
    url = f"chdb:///{tmp_path_factory.mktemp('chdb')}"
    kinds.create_chdb_table(url)
    yield url
    test_data.dispose(url)


@pytest.fixture(params=["clickhouse", "chdb"])
def route_db(request):
    """An empty model table of each ClickHouse kind, the model pointed at it (see kinds.py)."""
    if request.param == "clickhouse":
        db = kinds.ClusterRoutes(request.getfixturevalue("clickhouse_database"))
    else:
        db = kinds.ChdbRoutes(request.getfixturevalue("chdb_url"))
    db.clear()
    test_data.configure(db.url)
    yield db
    test_data.configure(None)
