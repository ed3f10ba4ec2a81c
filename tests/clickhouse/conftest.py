import sys
from pathlib import Path

HOST = Path(__file__).resolve().parents[2] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

from tests.clickhouse.kit import clickhouse_database, clickhouse_db  # noqa: E402,F401
