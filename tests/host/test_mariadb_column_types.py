"""On MariaDB the declared types are the lossless ones, not the server's defaults."""
from sqlalchemy import text

from orlith.models.dutlab import test_data
from refhost import dbs


def test_mariadb_declares_microseconds_utf8mb4_and_exact_collation():
    url = dbs.create_schema(dbs.create_database("mariadb"))
    try:
        with test_data.engine(url).connect() as conn:
            cols = {r.COLUMN_NAME: r for r in conn.execute(text(
                "SELECT COLUMN_NAME, DATA_TYPE, DATETIME_PRECISION, CHARACTER_SET_NAME, COLLATION_NAME "
                "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                "AND TABLE_NAME = 'test_data'"))}
            table = conn.execute(text(
                "SELECT TABLE_COLLATION, ENGINE FROM information_schema.TABLES "
                "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'test_data'")).one()
    finally:
        dbs.drop_database(url)
    assert (cols["created_at"].DATA_TYPE, cols["created_at"].DATETIME_PRECISION) == ("datetime", 6)
    for name in ("sernum", "area", "machine", "duttype", "step_name", "result"):
        assert (cols[name].CHARACTER_SET_NAME, cols[name].COLLATION_NAME) == ("utf8mb4", "utf8mb4_nopad_bin"), name
    assert tuple(table) == ("utf8mb4_nopad_bin", "InnoDB")
