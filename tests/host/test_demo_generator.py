"""The seeded demo data looks like a production line's records and is reproducible."""
from collections import Counter, defaultdict
from datetime import date, datetime, timedelta

import pytest

from refhost import demo
from refhost.demo import AREAS, generate

START, END = date(2024, 3, 4), date(2024, 3, 17)  # two weeks, Monday to Sunday


@pytest.fixture(scope="module")
def rows():
    return list(generate(seed=5, start=START, end=END, units=6000))


@pytest.fixture(scope="module")
def by_group(rows):
    groups = defaultdict(list)
    for r in rows:
        groups[(r["sernum"], r["area"])].append(r)
    return groups


def test_same_arguments_same_records_other_seed_other_records(rows):
    again = list(generate(seed=5, start=START, end=END, units=6000))
    assert again == rows
    other = list(generate(seed=6, start=START, end=END, units=6000))
    assert other != rows


def test_records_come_in_time_order_inside_the_window(rows):
    times = [r["created_at"] for r in rows]
    assert times == sorted(times)
    assert times[0] >= datetime(2024, 3, 4) and times[-1] < datetime(2024, 3, 18)
    assert set(rows[0]) == set(demo.COLUMNS)
    assert sum(1 for t in times if t.microsecond) > 0.99 * len(times)


def test_line_has_areas_machines_products_and_named_steps(rows):
    assert {r["area"] for r in rows} == {a.name for a in AREAS} == {"ICT", "FCT", "BURN-IN", "PACK"}
    machines = {a.name: set(a.machines) for a in AREAS}
    assert all(r["machine"] in machines[r["area"]] for r in rows)
    assert all(len({r["machine"] for r in rows if r["area"] == a}) >= 2 for a in machines)
    assert len({r["duttype"] for r in rows}) >= 3
    steps_by_area = defaultdict(set)
    for r in rows:
        steps_by_area[r["area"]].add(r["step_name"])
    steps = set().union(*steps_by_area.values())
    assert 25 <= len(steps) <= 60
    assert len([s for s in steps if not s.isascii()]) >= 3
    shared = {s for s in steps if sum(s in v for v in steps_by_area.values()) > 1}
    assert len(shared) >= 3
    assert {r["result"] for r in rows} == {"PASS", "FAIL"}
    assert all(r["sernum"] and r["step_name"] for r in rows)


def test_units_go_through_the_areas_in_line_order(by_group):
    order = [a.name for a in AREAS]
    first_seen = defaultdict(dict)
    for (sn, area), recs in by_group.items():
        first_seen[sn][area] = recs[0]["created_at"]
    for sn, seen in first_seen.items():
        visited = [a for a in order if a in seen]
        assert visited == order[:len(visited)], sn
        assert [seen[a] for a in visited] == sorted(seen[a] for a in visited), sn


def test_failures_are_retested_and_some_units_are_scrapped(rows, by_group):
    outcomes = Counter()
    last_area_of = {}
    order = [a.name for a in AREAS]
    for (sn, area), recs in by_group.items():
        results = [r["result"] for r in recs]
        if results[0] == "FAIL":
            outcomes["retest passed" if results[-1] == "PASS" else "failed for good"] += 1
            if results.count("FAIL") >= 2:
                outcomes["failed twice"] += 1
        last_area_of[sn] = max(last_area_of.get(sn, 0), order.index(area))
    assert outcomes["retest passed"] > 10 * outcomes["failed for good"] > 0
    assert outcomes["failed twice"] > 0
    # a unit that failed for good was tested in no later area
    for (sn, area), recs in by_group.items():
        if recs[-1]["result"] == "FAIL" and recs[-1]["created_at"] < datetime(2024, 3, 17):
            assert last_area_of[sn] == order.index(area), sn
    share = sum(r["result"] == "FAIL" for r in rows) / len(rows)
    assert 0.01 < share < 0.06


def test_a_few_steps_cause_most_failures(rows):
    for area in AREAS:
        fails = Counter(r["step_name"] for r in rows if r["area"] == area.name and r["result"] == "FAIL")
        top3 = sum(n for _, n in fails.most_common(3))
        assert top3 > 0.5 * sum(fails.values()), area.name
        assert len(fails) >= 5


def test_failing_record_names_the_step_and_passing_runs_end_with_the_final_step(by_group):
    final = {a.name: a.checkpoints[-1] for a in AREAS}
    failing = {a.name: {s for s, _ in a.failures} for a in AREAS}
    for (sn, area), recs in by_group.items():
        for r in recs:
            if r["result"] == "FAIL":
                assert r["step_name"] in failing[area]
        if recs[-1]["result"] == "PASS" and recs[-1]["created_at"] < datetime(2024, 3, 17, 12):
            assert recs[-1]["step_name"] == final[area]


@pytest.mark.parametrize("per_pass, low, high", [(2.0, 1.9, 2.15), (1.0, 1.0, 1.12), (1.5, 1.45, 1.65)])
def test_records_per_unit_and_area_follow_the_shape(per_pass, low, high):
    rows = list(generate(seed=1, start=START, end=START + timedelta(days=2), units=3000,
                         records_per_pass=per_pass))
    groups = Counter((r["sernum"], r["area"]) for r in rows)
    assert low <= len(rows) / len(groups) <= high


def test_default_shape_gives_about_eight_records_per_unit():
    units = 2000
    rows = list(generate(seed=7, start=START, end=END, units=units))
    assert 7.4 * units < len(rows) < 8.4 * units


def test_the_line_runs_by_shifts_and_lighter_at_weekends(rows):
    entries = {}
    for r in rows:
        entries.setdefault(r["sernum"], r["created_at"])
    hours = Counter(t.hour for t in entries.values())
    assert hours[9] > 2 * hours[6] and hours[17] > 2 * hours[14] and hours[1] > hours[2]
    weekdays = Counter(t.weekday() for t in entries.values())
    assert weekdays[2] > 1.3 * weekdays[5] > 1.3 * weekdays[6]


def test_window_arguments():
    assert demo._window(date(2024, 1, 1), date(2024, 1, 30), None) == (date(2024, 1, 1), date(2024, 1, 30))
    assert demo._window(None, date(2024, 1, 30), 30) == (date(2024, 1, 1), date(2024, 1, 30))
    assert demo._window(date(2024, 1, 1), None, 3) == (date(2024, 1, 1), date(2024, 1, 3))
    assert demo._window(None, None, 7)[1] == date.today()
    with pytest.raises(ValueError):
        demo._window(date(2024, 1, 2), date(2024, 1, 1), None)
