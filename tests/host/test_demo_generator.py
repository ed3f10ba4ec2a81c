"""The seeded demo data looks like a production line's records and is reproducible."""
import itertools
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
    assert outcomes["retest passed"] > 6 * outcomes["failed for good"] > 0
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
    assert demo.days_window(date(2024, 1, 1), date(2024, 1, 30), None) == (date(2024, 1, 1), date(2024, 1, 30))
    assert demo.days_window(None, date(2024, 1, 30), 30) == (date(2024, 1, 1), date(2024, 1, 30))
    assert demo.days_window(date(2024, 1, 1), None, 3) == (date(2024, 1, 1), date(2024, 1, 3))
    assert demo.days_window(None, None, 7)[1] == date.today()
    with pytest.raises(ValueError):
        demo.days_window(date(2024, 1, 2), date(2024, 1, 1), None)


# ------------------------------------------------------------- the demo's shape: every step


@pytest.fixture(scope="module")
def steps_rows():
    return list(generate(seed=5, start=START, end=END, units=6000, every_step=True))


def _runs(rows):
    """The runs of each (unit, area): consecutive records of one machine up to a FAIL or the final step."""
    final = {a.name: a.steps[-1] for a in AREAS}
    runs, open_runs = defaultdict(list), {}
    for r in rows:
        key = (r["sernum"], r["area"])
        run = open_runs.setdefault(key, [])
        run.append(r)
        if r["result"] == "FAIL" or r["step_name"] == final[r["area"]]:
            runs[key].append(open_runs.pop(key))
    return runs


def test_a_passing_run_logs_every_step_in_order_and_a_failing_run_its_failing_step(steps_rows):
    steps = {a.name: list(a.steps) for a in AREAS}
    for key, runs in _runs(steps_rows).items():
        for run in runs:
            names = [r["step_name"] for r in run]
            if run[-1]["result"] == "PASS":
                assert names == steps[key[1]] and {r["result"] for r in run} == {"PASS"}, key
                assert len({r["machine"] for r in run}) == 1
            else:
                assert len(run) == 1, key
            assert [r["created_at"] for r in run] == sorted(r["created_at"] for r in run)


def test_each_step_is_tested_far_more_often_than_it_fails(steps_rows):
    tested = Counter((r["area"], r["step_name"]) for r in steps_rows)
    failed = Counter((r["area"], r["step_name"]) for r in steps_rows if r["result"] == "FAIL")
    assert failed
    for key, n in failed.items():
        assert tested[key] > 20 * n, key
    assert 30 < len(steps_rows) / len({r["sernum"] for r in steps_rows}) < 42


def test_the_first_record_of_an_area_tells_its_first_run(steps_rows):
    # First pass (the first record of each area) stays well below the final yield, as on a real line.
    first_pass, final = defaultdict(lambda: True), defaultdict(lambda: True)
    firsts, lasts = {}, {}
    for r in steps_rows:
        firsts.setdefault((r["sernum"], r["area"]), r["result"])
        lasts[(r["sernum"], r["area"])] = r["result"]
    for (sn, _), v in firsts.items():
        first_pass[sn] &= v == "PASS"
    for (sn, _), v in lasts.items():
        final[sn] &= v == "PASS"
    assert 0.8 < sum(first_pass.values()) / len(first_pass) < 0.92 < sum(final.values()) / len(final)


def test_the_line_goes_on_where_its_history_stops():
    rate = demo.units_per_hour(3000, START, 3)
    whole = list(itertools.islice(demo.line(3, datetime(2024, 3, 4), rate), 60_000))
    cut = demo.Cut(demo.line(3, datetime(2024, 3, 4), rate), whole[30_000][6] - timedelta(microseconds=1))
    head = list(cut)
    assert head == whole[:len(head)] and len(head) <= 30_000
    assert list(itertools.islice(cut.rest(), len(whole) - len(head))) == whole[len(head):]


def test_units_enter_at_the_pace_asked_for():
    for units, days in ((6000, 14), (40_000, 30)):
        start = date(2026, 11, 21)
        rows = demo.Cut(demo.history(7, start, days=days, units=units),
                        datetime(start.year, start.month, start.day) + timedelta(days=days))
        entered = {r[0] for r in rows}
        assert abs(len(entered) - units) < 0.03 * units


def test_a_line_started_beside_older_records_takes_new_serial_numbers():
    rows = demo.line(1, datetime(2024, 3, 4, 8), 120.0, serial_start=lambda prefix, day: 700)
    sernums = {r[0] for r in itertools.islice(rows, 2000)}
    assert sernums and all(int(s[-5:]) > 700 for s in sernums)


def _drifts(rows):
    """Machine-hours with four times their machine's failures spread over its steps (a sag), and
    machine-step-hours with ten times the step's usual failures there (a step starts failing)."""
    final = {a.name: a.steps[-1] for a in AREAS}
    runs, fails, steps = Counter(), Counter(), defaultdict(Counter)
    for r in rows:
        key = (r[2], r[6].replace(minute=0, second=0, microsecond=0))
        if r[5] == "FAIL":
            runs[key] += 1
            fails[key] += 1
            steps[key][r[4]] += 1
        elif r[4] == final[r[1]]:
            runs[key] += 1
    hours = len({h for _, h in runs})
    tested, failed, usual = Counter(), Counter(), Counter()
    for (m, h), n in runs.items():
        tested[m] += n
        failed[m] += fails[(m, h)]
        for s, k in steps[(m, h)].items():
            usual[(m, s)] += k / hours
    rate = {m: failed[m] / tested[m] for m in tested}
    sags = [k for k, n in runs.items()
            if fails[k] >= 10 and fails[k] / n > 4 * rate[k[0]] and max(steps[k].values()) <= fails[k] / 2]
    failing = [(k, s) for k in runs for s, n in steps[k].items() if n >= 8 and n > 10 * usual[(k[0], s)]]
    return sags, failing


@pytest.mark.parametrize("sag, step, found", [
    (demo.SAG_CHANCE, demo.STEP_DRIFT_CHANCE, (True, True)),
    (0.0, demo.STEP_DRIFT_CHANCE, (False, True)),
    (demo.SAG_CHANCE, 0.0, (True, False)),
])
def test_now_and_then_a_machine_sags_and_a_step_starts_failing(monkeypatch, sag, step, found):
    monkeypatch.setattr(demo, "SAG_CHANCE", sag)
    monkeypatch.setattr(demo, "STEP_DRIFT_CHANCE", step)
    start = datetime(2024, 3, 4)
    sags, failing = _drifts(demo.Cut(demo.line(2, start, 250.0), start + timedelta(days=3)))
    assert (bool(sags), bool(failing)) == found
