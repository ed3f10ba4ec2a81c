"""The model keeps what a record holds on SQLite, PostgreSQL and MariaDB alike."""
from collections import Counter
from datetime import date, datetime

import pytest
from sqlalchemy import distinct, func, inspect

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import demo

LONG = "长" * 200 + "😀" * 55  # 255 characters, many of them four bytes in UTF-8

ROWS = [
    dict(sernum="SN-1", area="FCT", machine="FCT-01", duttype="NX-410", step_name="vcc",
         result="FAIL", created_at=datetime(2024, 3, 5, 23, 59, 59, 500000)),
    dict(sernum="SN-1", area="FCT", machine="FCT-01", duttype="NX-410", step_name="VCC",
         result="PASS", created_at=datetime(2024, 3, 5, 23, 59, 59)),
    dict(sernum="SN-2", area="ICT", machine="ICT-01", duttype="NX-420", step_name="VCC ",
         result="FAIL", created_at=datetime(2024, 3, 5, 0, 0, 0, 1)),
    dict(sernum="SN-😀", area="老化", machine="Ω-01", duttype="Température", step_name=LONG,
         result="PASS", created_at=datetime(2024, 3, 6, 12, 0, 0, 999999)),
    dict(sernum=None, area=None, machine=None, duttype=None, step_name=None, result=None,
         created_at=None),
    dict(sernum="it's", area='"quoted"', machine="back\\slash\\", duttype="50% %s %(x)s",
         step_name="tab\tnew\nline\r\x7fend", result="", created_at=datetime(1999, 12, 31, 23, 59, 59, 999999)),
]


def _insert(rows):
    gen = TestData().get_db()
    db = next(gen)
    db.add_all(TestData(**r) for r in rows)
    db.commit()
    next(gen, None)


def _query(fn):
    gen = TestData().get_db()
    db = next(gen)
    try:
        return fn(db)
    finally:
        next(gen, None)


@pytest.mark.parametrize("writer", ["orm", "bulk loader"])
def test_every_value_reads_back_as_written(db_url, writer):
    test_data.configure(db_url)
    if writer == "orm":
        _insert(ROWS)
    else:
        assert demo.load(db_url, ROWS, batch=2) == len(ROWS)
    got = _query(lambda db: db.query(TestData).order_by(TestData.id).all())
    cols = list(ROWS[0])
    assert [{c: getattr(r, c) for c in cols} for r in got] == ROWS
    assert all(isinstance(r.id, int) for r in got)


@pytest.mark.parametrize("lo, hi, expected", [
    # an end bound at whole seconds leaves out what was stamped half a second later
    (datetime(2024, 3, 5), datetime(2024, 3, 5, 23, 59, 59), {"VCC", "VCC "}),
    (datetime(2024, 3, 5, 23, 59, 59), datetime(2024, 3, 6), {"vcc", "VCC"}),
    (datetime(2024, 3, 5, 0, 0, 0, 1), datetime(2024, 3, 5, 0, 0, 0, 1), {"VCC "}),
    (datetime(2024, 3, 5, 0, 0, 0, 2), datetime(2024, 3, 5, 23, 59, 59, 499999), {"VCC"}),
])
def test_window_bounds_see_fractions_of_a_second(db_url, lo, hi, expected):
    test_data.configure(db_url)
    _insert(ROWS)
    got = _query(lambda db: db.query(TestData.step_name)
                 .filter(TestData.created_at >= lo, TestData.created_at <= hi).all())
    assert {r[0] for r in got} == expected


def test_texts_compare_by_exact_value(db_url):
    test_data.configure(db_url)
    _insert(ROWS)
    names = _query(lambda db: {r[0] for r in db.query(distinct(TestData.step_name))
                               .filter(TestData.step_name.isnot(None)).all()})
    assert {"vcc", "VCC", "VCC "} <= names
    assert _query(lambda db: db.query(TestData.result).filter(TestData.step_name == "vcc").all()) \
        == [("FAIL",)]
    groups = _query(lambda db: db.query(TestData.step_name, func.count(TestData.id))
                    .filter(TestData.step_name.in_(["vcc", "VCC", "VCC "]))
                    .group_by(TestData.step_name).all())
    assert sorted(groups) == [("VCC", 1), ("VCC ", 1), ("vcc", 1)]


# What each database makes of the same comparisons: the host sees these differences.
DIFFERENCES = {
    # LIKE folds ASCII case on SQLite only; the binary collation keeps it on MariaDB.
    "like": {"sqlite": {"vcc", "VCC", "VCC "}, "postgresql": {"vcc"}, "mariadb": {"vcc"}},
    # A trailing blank counts everywhere (MariaDB's utf8mb4_bin would ignore it in =).
    "trailing blank": {"sqlite": {"VCC"}, "postgresql": {"VCC"}, "mariadb": {"VCC"}},
}


@pytest.mark.parametrize("case", sorted(DIFFERENCES))
def test_known_differences_between_databases(db_url, case):
    test_data.configure(db_url)
    _insert(ROWS)
    cond = TestData.step_name.like("%vcc%") if case == "like" else TestData.step_name == "VCC"
    got = _query(lambda db: {r[0] for r in db.query(TestData.step_name).filter(cond).all()})
    kind = test_data.engine().dialect.name.replace("mysql", "mariadb")
    assert got == DIFFERENCES[case][kind]


def test_indexes_for_the_window_queries_exist(db_url):
    indexes = {ix["name"]: ix["column_names"] for ix in inspect(test_data.engine(db_url)).get_indexes("test_data")}
    assert indexes == {
        "ix_test_data_window": ["created_at", "area", "duttype", "machine", "sernum", "result"],
        "ix_test_data_failures": ["result", "created_at", "area", "step_name"],
        "ix_test_data_duttype": ["duttype", "created_at"],
        "ix_test_data_machine": ["machine", "created_at"],
        "ix_test_data_unit": ["sernum", "area", "created_at", "id", "result"],
    }


def test_schema_adds_the_indexes_an_older_table_lacks(db_url):
    eng = test_data.engine(db_url)
    for ix in TestData.__table__.indexes:
        ix.drop(eng)
    demo.load(db_url, [{"sernum": "kept"}])
    assert {ix["name"] for ix in inspect(eng).get_indexes("test_data")} == \
        {ix.name for ix in TestData.__table__.indexes}
    assert demo.count(db_url) == 1


def test_demo_rows_load_and_sum_up_the_same(db_url):
    rows = list(demo.generate(seed=11, start=date(2024, 3, 4), end=date(2024, 3, 6), units=1300))
    assert 8_000 < len(rows) < 12_000
    assert demo.load(db_url, rows, batch=3000) == len(rows)
    test_data.configure(db_url)
    got = _query(lambda db: db.query(TestData.area, TestData.result, func.count(TestData.id))
                 .group_by(TestData.area, TestData.result).all())
    assert {(a, r): n for a, r, n in got} == Counter((r["area"], r["result"]) for r in rows)
    first, last = _query(lambda db: db.query(func.min(TestData.created_at),
                                             func.max(TestData.created_at)).one())
    assert (first, last) == (rows[0]["created_at"], rows[-1]["created_at"])
    sample = _query(lambda db: db.query(TestData).order_by(TestData.created_at, TestData.id).limit(50).all())
    assert [r.created_at for r in sample] == [r["created_at"] for r in rows[:50]]
