"""The analytics suite's route tests, case tables and all, on the two-shard cluster and on chdb.

Every test of the route modules below that takes the suite's `client` or `db` runs here as it is, with
its own parameter table, against a database of each ClickHouse kind (kinds.py): the same plain rules,
the same ties, case variants, null areas and filters. On the cluster the records are the ones the
server keeps (whole seconds); on chdb they keep their microseconds. Tests whose expected answers pin
something that is not so on ClickHouse are listed with the reason.
"""
from __future__ import annotations

import inspect
import itertools

import pytest
from sqlalchemy import and_, func, select

from orlith.httpd.dutlab import passrate_api as api
from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost.app import create_app
from tests.analytics import (test_counting_paths, test_defect, test_hourly, test_options, test_overall,
                             test_pareto, test_records_and_order, test_retest, test_stations,
                             test_unit_selectors, test_units)
from tests.analytics.conftest import Client, sessions  # noqa: F401  (the suite's fixture, used by name)

ParameterSet = type(pytest.param(None))

MODULES = (test_counting_paths, test_overall, test_hourly, test_defect, test_options, test_pareto,
           test_stations, test_retest, test_units, test_unit_selectors, test_records_and_order)

# (module, test) -> the kinds it does not hold on, and why; test_clickhouse_routes.py covers what they pin.
NOT_HERE = {
    ("test_counting_paths", "test_one_statement_per_request"): (
        {"clickhouse", "chdb"}, "it pins the EXISTS shape of the other databases' statement"),
    ("test_counting_paths", "test_session_settings_are_put_back"): (
        {"clickhouse", "chdb"}, "ClickHouse takes its settings with each statement; nothing to put back"),
    ("test_options", "test_values_as_stored_empty_texts_dropped_nulls_excluded"): (
        {"clickhouse", "chdb"}, "it compares with the order of three DISTINCT queries; one statement here"),
    ("test_overall", "test_window_is_inclusive_and_a_date_end_covers_its_day"): (
        {"clickhouse"}, "23:59:59.5 is 23:59:59 on a server of whole seconds"),
    ("test_options", "test_window"): ({"clickhouse"}, "23:59:59.5 is 23:59:59 on a server of whole seconds"),
    ("test_units", "test_groups_of_a_unit"): ({"clickhouse"}, "it expects times with a fraction"),
}

# The suite's fixtures that name a database; a test that takes another one of those is not about ClickHouse.
ROUTE_FIXTURES = {"client", "db", "ordered"}
OTHER_DATABASES = {"sqlite_client", "sqlite_db", "ordered_sqlite", "database", "sqlite_database"}


def _parameter_sets(test):
    """The keyword arguments of every case of the test's stacked parametrize marks, with their ids."""
    combos = [({}, [])]
    for mark in getattr(test, "pytestmark", []):
        if mark.name != "parametrize":
            continue
        names, values = mark.args[0], mark.args[1]
        names = [n.strip() for n in names.split(",")] if isinstance(names, str) else list(names)
        ids = mark.kwargs.get("ids")
        cases = []
        for i, value in enumerate(values):
            case_id = ids[i] if isinstance(ids, (list, tuple)) else None
            if isinstance(value, ParameterSet):
                case_id, value = value.id or case_id, value.values
            elif len(names) == 1:
                value = (value,)
            cases.append((dict(zip(names, value)), case_id or str(i)))
        combos = [({**kw, **case}, [*path, case_id]) for (kw, path), (case, case_id) in itertools.product(combos, cases)]
    return combos


def _cases():
    for module in MODULES:
        short = module.__name__.rsplit(".", 1)[1]
        for name, test in inspect.getmembers(module, inspect.isfunction):
            if not name.startswith("test_") or test.__module__ != module.__name__:
                continue
            wanted = set(inspect.signature(test).parameters)
            if not wanted & ROUTE_FIXTURES or wanted & OTHER_DATABASES:
                continue
            elsewhere, _why = NOT_HERE.get((short, name), (set(), ""))
            for kind in ("clickhouse", "chdb"):
                if kind in elsewhere:
                    continue
                for kwargs, path in _parameter_sets(test):
                    yield pytest.param(kind, test, kwargs,
                                       id=f"{kind}-{short}.{name}" + (f"[{'-'.join(path)}]" if path else ""))


def _window_records_on_the_cluster(start, end, body):
    """test_counting_paths' own query of the window, with its end bound as not(created_at > end): 18.16
    fails `created_at <= end` once a part holds only records without a time (see clickhouse_sql.hpp)."""
    conds = api._build_filter_conditions(start, None, body.get("duttype", ""), body.get("machine", ""),
                                         body.get("area", ""))
    conds.append(getattr(func, "not")(TestData.created_at > end))
    with test_data.engine().connect() as c:
        return c.execute(select(TestData.created_at, TestData.sernum, TestData.area, TestData.result)
                         .where(and_(*conds)).order_by(TestData.created_at, TestData.id)).all()


@pytest.mark.parametrize("route_db, test, kwargs", list(_cases()), indirect=["route_db"])
def test_route(request, monkeypatch, route_db, test, kwargs):
    if route_db.kind == "clickhouse":
        monkeypatch.setattr(test_counting_paths, "window_records", _window_records_on_the_cluster)
    app = create_app()
    given = {"db": route_db, "client": Client(app)}
    if "ordered" in inspect.signature(test).parameters:
        ordered = create_app()
        ordered.json.sort_keys = False
        given["ordered"] = Client(ordered)
    arguments = {}
    for name in inspect.signature(test).parameters:
        if name in kwargs:
            arguments[name] = kwargs[name]
        else:
            arguments[name] = given[name] if name in given else request.getfixturevalue(name)
    test(**arguments)
