"""Tables the way hosts have them, beside the reference schema: only the key, created_at and sernum
indexed (or not even sernum), MariaDB columns under other collations, PostgreSQL tables that autovacuum
never analyzes.

    url = dbs.create_database("mariadb")
    make_table(url, indexes=("created_at", "sernum"), collation="utf8mb4_general_ci")
"""
from __future__ import annotations

from sqlalchemy import Index, MetaData, text

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData

TEXT_COLUMNS = {"sernum": 64, "area": 64, "machine": 64, "duttype": 64, "step_name": 255, "result": 16}
HOST_INDEXES = ("created_at", "sernum")


def make_table(url: str, indexes=HOST_INDEXES, collation: str | None = None, autovacuum: bool = True) -> str:
    """test_data with the model's columns, its key and one index per name in `indexes`; on MariaDB the
    text columns under `collation`, on PostgreSQL autovacuum off when `autovacuum` is false."""
    meta = MetaData()
    table = TestData.__table__.to_metadata(meta)
    for ix in list(table.indexes):
        table.indexes.discard(ix)
    for column in indexes:
        Index(f"ix_host_{column}", table.c[column])
    eng = test_data.engine(url)
    meta.create_all(eng)
    kind = eng.dialect.name
    with eng.begin() as conn:
        if kind == "postgresql" and not autovacuum:
            conn.execute(text("ALTER TABLE test_data SET (autovacuum_enabled = false)"))
        if kind in ("mysql", "mariadb") and collation:
            for name, length in TEXT_COLUMNS.items():
                conn.execute(text(f"ALTER TABLE test_data MODIFY {name} VARCHAR({length}) "
                                  f"CHARACTER SET utf8mb4 COLLATE {collation}"))
    return url


def bulk_load(url: str, rows) -> int:
    """Append demo rows as one bulk load (COPY on PostgreSQL), leaving the table's indexes as they are."""
    columns = ("sernum", "area", "machine", "duttype", "step_name", "result", "created_at")
    eng = test_data.engine(url)
    raw = eng.raw_connection()
    n = 0
    try:
        cur = raw.cursor()
        with cur.copy(f"COPY test_data ({', '.join(columns)}) FROM STDIN") as copy:
            for r in rows:
                copy.write_row(tuple(r.get(c) for c in columns))
                n += 1
        cur.close()
        raw.commit()
    finally:
        raw.close()
    return n
