"""The routes' statements on ClickHouse, built with SQLAlchemy Core as the module builds its statements.

Each route is one statement that answers it in the database. They run on ClickHouse 18.16 (Debian's
server) through clickhouse-sqlalchemy, and on a current ClickHouse (chdb) as they are. What 18.16 lacks
decides their shape:

- no window functions: a group's first and last record are argMin/argMax over the tuple
  (created_at, id), and a unit's groups are judged in one pass over the unit's records, sorted in an
  array (arraySort of (area, created_at, id, passed)), a group starting where the area changes;
- a query on a Distributed table sends only its innermost SELECT to the shards: so each statement does
  its per-unit work in that SELECT, grouped by serial number (the sharding key: no unit spans shards),
  and with distributed_group_by_no_merge=1 each shard finishes it alone; the initiator then groups a
  few bytes per unit into the answer's rows;
- an alias must not be a column's name: ClickHouse resolves names to aliases first, so
  `coalesce(area, '') AS area` makes every later `area` that expression (and GROUP BY fails);
- a nullable comparison is nullable: exact "PASS" is ifNull(result, '') = 'PASS', which is 0 for a null.

The module's filter conditions (`created_at` bounds, LIKE / IN on the three filter columns) are
SQLAlchemy expressions on the model's columns and go into the WHERE unchanged.
"""
from __future__ import annotations

from typing import Sequence

from sqlalchemy import and_, func, literal, literal_column, select, tuple_
from sqlalchemy.sql import ColumnElement

from orlith.models.dutlab.test_data import TestData

# Per shard, to the end: the shards hold disjoint units, so their rows add up.
SHARD_SETTINGS = {"distributed_group_by_no_merge": 1}

T = TestData.__table__.c


def window(start, end, duttype=(), machine=(), area=()) -> list:
    """The module's conditions: inclusive bounds; per filter one value contained, several exact."""
    out = []
    if start is not None:
        out.append(T.created_at >= start)
    if end is not None:
        out.append(T.created_at <= end)
    for column, values in ((T.duttype, duttype), (T.machine, machine), (T.area, area)):
        values = list(values)
        if len(values) == 1:
            out.append(column.like(f"%{values[0]}%"))
        elif values:
            out.append(column.in_(values))
    return out


def _passed(column=T.result) -> ColumnElement:
    return func.ifNull(column, "") == "PASS"


def _failed(column=T.result) -> ColumnElement:
    return func.ifNull(column, "") == "FAIL"


def _area_key(column=T.area) -> ColumnElement:
    return func.ifNull(column, "")


def _unit_rows(conditions) -> list:
    return [*conditions, T.sernum.isnot(None), T.created_at.isnot(None)]


def _day(t: ColumnElement, hourly: bool = False) -> ColumnElement:
    """YYYYMMDD (or YYYYMMDDHH) of a time: the bucket numbers the module reads."""
    day = func.toYYYYMMDD(t)
    return day * 100 + func.toHour(t) if hourly else day


# A group starts at element i of a unit's sorted records (x, its predecessor p) where the area changes.
# Lambdas have no SQLAlchemy construct: this is the one text, and it names only its own arguments.
_STARTS_FAILED = literal_column(
    "(x, p, i) -> (i = 1 OR tupleElement(x, 1) != tupleElement(p, 1)) AND NOT tupleElement(x, 4)")
_INSIDE_FAILED = literal_column(
    "(x, p, i) -> i > 1 AND tupleElement(x, 1) = tupleElement(p, 1) AND NOT tupleElement(x, 4)")


def _scan(lam, records) -> ColumnElement:
    """arrayExists of `lam` over the records, each with the one before it and its position."""
    return func.arrayExists(lam, records, func.arrayPushFront(func.arrayPopBack(records), func.arrayElement(records, 1)),
                            func.arrayEnumerate(records))


def unit_flags(area=T.area) -> tuple:
    """For one unit (a GROUP BY sernum): whether some group's first record did not pass, whether some
    group's last did not, and whether it was tested again (a record not passed, then another of its
    group). One pass over the unit's records sorted by (area, created_at, id); from the end, the first
    record of a group is its last. ClickHouse computes each array once, however often it is named."""
    records = func.arraySort(func.groupArray(tuple_(_area_key(area), T.created_at, T.id, _passed())))
    backwards = func.arrayReverse(records)
    return _scan(_STARTS_FAILED, records), _scan(_STARTS_FAILED, backwards), _scan(_INSIDE_FAILED, backwards)


def counting(conditions, hourly: bool = False):
    """/overall, /hourly and /retest: units by (first day, first-pass failed, last day, failed, tested
    again). Per shard: one row per unit, a few bytes; the initiator counts them into the buckets."""
    fpy_bad, bad, retested = unit_flags()
    units = (select(_day(func.min(T.created_at), hourly).label("lo"), fpy_bad.label("fpy_bad"),
                    _day(func.max(T.created_at), hourly).label("hi"), bad.label("bad"),
                    retested.label("retested"))
             .where(and_(*_unit_rows(conditions))).group_by(T.sernum).subquery("u"))
    u = units.c
    keys = (u.lo, u.fpy_bad, u.hi, u.bad, u.retested)
    return select(*keys, func.count().label("units")).group_by(*keys)


def options(conditions):
    """/options: the three lists in one row; a null or "" is no option."""
    def values(column):
        return func.groupUniqArrayIf(column, func.ifNull(column, "") != "")
    return select(values(T.duttype).label("duttypes"), values(T.machine).label("machines"),
                  values(T.area).label("areas")).where(and_(*conditions))


def defect(conditions):
    """/defect: failing records per (area, step); areas span shards, so the engine merges them."""
    n = func.count(T.id)
    return (select(T.area, T.step_name, n.label("n"))
            .where(and_(*conditions, _failed(), T.step_name.isnot(None)))
            .group_by(T.area, T.step_name).order_by(T.area, n.desc()))


def pareto(conditions):
    """/pareto: records and failing records per (area, step), a null area under ""."""
    key = _area_key()
    return (select(key.label("area_key"), T.step_name, func.count().label("tested"),
                   func.countIf(_failed()).label("failed"))
            .where(and_(*conditions, T.step_name.isnot(None))).group_by(key, T.step_name))


def _per_station(conditions, column: str):
    key = func.ifNull(T[column], "")
    fpy_bad, bad, _ = unit_flags()
    # Per (station, unit) on its shard: the unit rules on that station's records alone.
    inner = (select(key.label("station"), T.sernum.isnot(None).label("is_unit"), func.count().label("records"),
                    func.countIf(_failed()).label("failing"), fpy_bad.label("fpy_bad"), bad.label("bad"))
             .where(and_(*conditions)).group_by(key, T.sernum).subquery(column))
    c = inner.c
    return select(literal(column).label("kind"), c.station, func.countIf(c.is_unit).label("units"),
                  func.countIf(and_(c.is_unit, c.fpy_bad == 0)).label("fpy_pass"),
                  func.countIf(and_(c.is_unit, c.bad == 0)).label("pass_"),
                  func.sum(c.records).label("records"), func.sum(c.failing).label("failing")
                  ).group_by(c.station)


def stations(conditions):
    """/stations: machines and product types, each row its records and its units' verdicts."""
    return _per_station(conditions, "machine").union_all(_per_station(conditions, "duttype"))


def units_matching(conditions, first, last, fpy: bool, passed: bool, offset: int, limit: int):
    """/units, the bucket: how many units have their counting time in [first, last] and the verdict
    asked for, and the serial numbers of the page."""
    fpy_bad, bad, _ = unit_flags()
    at = func.min(T.created_at) if fpy else func.max(T.created_at)
    flag = fpy_bad if fpy else bad
    matching = (select(T.sernum.label("sn"))
                .where(and_(*_unit_rows(conditions))).group_by(T.sernum)
                .having(and_(at >= first, at <= last, flag == (0 if passed else 1))).subquery("m"))
    sn = matching.c.sn
    return select(func.count().label("total"),
                  func.arraySlice(func.arraySort(func.groupArray(sn)), offset + 1, limit).label("page"))


def unit_groups(conditions, sernums: Sequence[str]):
    """/units, the page: each (unit, area) group of the page's units with its ends and failing steps."""
    key = _area_key()
    ends = tuple_(T.created_at, T.id)

    # An aggregate skips a row whose argument is null, so argMin(result, ...) would pass over a null
    # first result to the next record's: the result goes in a tuple, which is never null.
    def end(pick):
        return func.tupleElement(pick(func.tuple(T.result), ends), 1)
    return (select(T.sernum, key.label("area_key"), func.count().label("records"),
                   end(func.argMin).label("first_result"), func.min(T.created_at).label("first_at"),
                   end(func.argMax).label("last_result"), func.max(T.created_at).label("last_at"),
                   func.groupUniqArrayIf(T.step_name, and_(_failed(), T.step_name.isnot(None))).label("failing"))
            .where(and_(*_unit_rows(conditions), T.sernum.in_(list(sernums))))
            .group_by(T.sernum, key))


def sketch_shape(units):
    """The units as these statements list them: the sernum and the groups, without the machines and
    product type that the module's own /units adds."""
    keys = ("area", "records", "first_result", "first_at", "last_result", "last_at", "failing_steps")
    return [{"sernum": u["sernum"], "areas": [{k: a[k] for k in keys} for a in u["areas"]]} for u in units]
