"""Per-unit classification: first and last record per (unit, area), verdicts ANDed over areas."""
from __future__ import annotations

import functools
import random
from datetime import date, datetime, timedelta, timezone
from types import SimpleNamespace

import pytest

from orlith.httpd.dutlab import passrate_api as api

from . import reference


def rec(sernum, area, result, at):
    if isinstance(at, str):
        at = datetime.fromisoformat(at)
    return SimpleNamespace(sernum=sernum, area=area, result=result, created_at=at)


def daily(t):
    return api._bucket_time_point(t, "day")


def plain(d):
    return {k: dict(v) for k, v in d.items()}


def both(records, fn):
    got = api._compute_yield_by_sn_area(records, fn)
    want = reference.compute_yield_by_sn_area(records, fn)
    return (plain(got[0]), plain(got[1])), (plain(want[0]), plain(want[1]))


def generated(seed, n):
    """Records with the awkward parts a line produces: retests, equal times, missing fields, odd verdicts."""
    rng = random.Random(seed)
    t0 = datetime(2024, 12, 28, 22, 0, 0)
    times = [t0 + timedelta(minutes=rng.randrange(0, 6 * 24 * 60)) for _ in range(n // 3)]
    out = []
    for _ in range(n):
        at = rng.choice(times) + timedelta(microseconds=rng.choice((0, 0, 0, 500_000)))
        out.append(rec(
            sernum=rng.choice([f"SN{rng.randrange(40)}", f"SN{rng.randrange(40)}", "", None]),
            area=rng.choice(["ICT", "FCT", "PACK", "", None]),
            result=rng.choice(["PASS", "PASS", "PASS", "FAIL", "pass", None, ""]),
            at=rng.choice([at, at, at, at, None]),
        ))
    out.sort(key=lambda r: r.created_at or t0)
    return out


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("unit", ["day", "week", "month", "year"])
def test_matches_the_plain_rules_on_generated_records(seed, unit):
    records = generated(seed, 400)
    got, want = both(records, functools.partial(api._bucket_time_point, time_unit=unit))
    assert got == want
    # The same through a labelling function the module does not know.
    got, want = both(records, lambda t: api._bucket_time_point(t, unit))
    assert got == want


@pytest.mark.parametrize("seed", range(4))
def test_matches_the_plain_rules_with_hour_labels_and_unsorted_input(seed):
    records = generated(seed, 300)
    random.Random(seed).shuffle(records)
    got, want = both(records, api._bucket_hour)
    assert got == want


def test_one_unit_failing_then_passing_counts_fpy_early_and_overall_late():
    overall, fpy = api._compute_yield_by_sn_area(
        [rec("A", "ICT", "FAIL", "2024-03-04 10:00:00"), rec("A", "ICT", "PASS", "2024-03-05 10:00:00")], daily)
    assert plain(fpy) == {"2024-03-04": {"pass": 0, "fail": 1}}
    assert plain(overall) == {"2024-03-05": {"pass": 1, "fail": 0}}


@pytest.mark.parametrize("b_result, verdict", [("PASS", "pass"), ("FAIL", "fail")])
def test_every_area_must_pass_and_buckets_span_the_areas(b_result, verdict):
    overall, fpy = api._compute_yield_by_sn_area(
        [rec("A", "ICT", "PASS", "2024-03-04 10:00:00"), rec("A", "FCT", b_result, "2024-03-06 10:00:00")], daily)
    other = "fail" if verdict == "pass" else "pass"
    assert plain(fpy) == {"2024-03-04": {verdict: 1, other: 0}}
    assert plain(overall) == {"2024-03-06": {verdict: 1, other: 0}}


def test_buckets_move_only_earlier_for_fpy_and_only_later_overall():
    # Area B starts later but ends earlier than area A.
    records = [rec("A", "A", "PASS", "2024-03-01 08:00:00"), rec("A", "B", "PASS", "2024-03-02 08:00:00"),
               rec("A", "B", "PASS", "2024-03-03 08:00:00"), rec("A", "A", "PASS", "2024-03-09 08:00:00")]
    overall, fpy = api._compute_yield_by_sn_area(records, daily)
    assert list(fpy) == ["2024-03-01"] and list(overall) == ["2024-03-09"]


@pytest.mark.parametrize("first, last, fpy, overall", [
    ("FAIL", "PASS", "fail", "pass"),
    ("PASS", "FAIL", "pass", "fail"),
])
def test_equal_times_keep_input_order(first, last, fpy, overall):
    at = "2024-03-05 10:00:00"
    out_overall, out_fpy = api._compute_yield_by_sn_area([rec("A", "ICT", first, at), rec("A", "ICT", last, at)], daily)
    assert out_fpy["2024-03-05"][fpy] == 1 and out_overall["2024-03-05"][overall] == 1


@pytest.mark.parametrize("result", ["pass", "Pass", "PASS ", "", None, "FAIL", 1, b"PASS"])
def test_only_the_exact_text_pass_passes(result):
    overall, fpy = api._compute_yield_by_sn_area([rec("A", "ICT", result, "2024-03-05 10:00:00")], daily)
    assert overall["2024-03-05"] == {"pass": 0, "fail": 1} == fpy["2024-03-05"]


def test_none_area_and_empty_area_are_one_group():
    overall, fpy = api._compute_yield_by_sn_area(
        [rec("A", None, "FAIL", "2024-03-05 10:00:00"), rec("A", "", "PASS", "2024-03-06 10:00:00")], daily)
    assert plain(fpy) == {"2024-03-05": {"pass": 0, "fail": 1}}
    assert plain(overall) == {"2024-03-06": {"pass": 1, "fail": 0}}


def test_records_without_time_or_serial_are_ignored_but_an_empty_serial_is_a_unit():
    records = [rec(None, "ICT", "PASS", "2024-03-05 10:00:00"), rec("A", "ICT", "PASS", None),
               rec("", "ICT", "FAIL", "2024-03-05 11:00:00")]
    overall, fpy = api._compute_yield_by_sn_area(records, daily)
    assert plain(overall) == {"2024-03-05": {"pass": 0, "fail": 1}} == plain(fpy)


def test_units_are_counted_once_however_many_records():
    records = [rec(sn, "ICT", "PASS", f"2024-03-05 {h:02d}:00:00") for sn in ("A", "B") for h in range(20)]
    overall, _ = api._compute_yield_by_sn_area(records, daily)
    assert overall["2024-03-05"] == {"pass": 2, "fail": 0}


def test_empty_input_and_absent_labels_read_as_zero_counts():
    overall, fpy = api._compute_yield_by_sn_area([], daily)
    assert dict(overall) == {} == dict(fpy)
    assert overall["2030-01-01"] == {"pass": 0, "fail": 0}


def test_a_callers_labelling_function_sees_first_then_last_group_by_group():
    seen = []

    def label(t):
        seen.append(t)
        return t.strftime("%d")

    a1, a2 = datetime(2024, 3, 1), datetime(2024, 3, 2)
    b1 = datetime(2024, 3, 3)
    records = [rec("A", "X", "PASS", a2), rec("B", "X", "PASS", b1), rec("A", "X", "PASS", a1)]
    api._compute_yield_by_sn_area(records, label)
    assert seen == [a1, a2, b1, b1]
    assert all(type(t) is datetime for t in seen)


def test_a_labelling_function_may_answer_none_and_non_text():
    records = [rec("A", "X", "PASS", "2024-03-01 10:00:00"), rec("A", "Y", "FAIL", "2024-03-04 10:00:00"),
               rec("B", "X", "PASS", "2024-03-02 10:00:00")]
    fn = lambda t: None if t.day == 1 else t.day  # noqa: E731
    got, want = both(records, fn)
    assert got == want == ({4: {"pass": 0, "fail": 1}, 2: {"pass": 1, "fail": 0}},
                           {4: {"pass": 0, "fail": 1}, 2: {"pass": 1, "fail": 0}})


class Boom(Exception):
    pass


def test_failures_of_records_and_labelling_pass_through_unchanged():
    class Broken:
        created_at = datetime(2024, 3, 5)
        sernum = "A"
        area = "ICT"

        @property
        def result(self):
            raise Boom("result")

    with pytest.raises(Boom, match="result"):
        api._compute_yield_by_sn_area([Broken()], daily)
    with pytest.raises(AttributeError):
        api._compute_yield_by_sn_area([SimpleNamespace(created_at=datetime(2024, 3, 5))], daily)

    def label(_t):
        raise Boom("label")

    with pytest.raises(Boom, match="label"):
        api._compute_yield_by_sn_area([rec("A", "X", "PASS", "2024-03-05 10:00:00")], label)
    with pytest.raises(TypeError):
        api._compute_yield_by_sn_area([rec([], "X", "PASS", "2024-03-05 10:00:00")], daily)


@pytest.mark.parametrize("times", [
    [datetime(999, 12, 31, 23), datetime(1000, 1, 1, 1)],                     # outside four-digit years
    [date(2024, 3, 5), date(2024, 3, 4)],                                      # dates, not date-times
    [datetime(2024, 3, 5, tzinfo=timezone.utc), datetime(2024, 3, 4, tzinfo=timezone.utc)],
    [datetime(2024, 3, 5, 10), date(2024, 3, 4)],                              # mixed kinds of the same day
])
@pytest.mark.parametrize("unit", ["day", "week", "year"])
def test_times_the_module_does_not_label_itself_give_the_runtimes_labels(times, unit):
    records = [rec("A", "X", "FAIL", times[0]), rec("B", "X", "PASS", times[1]), rec("A", "Y", "PASS", times[1])]
    try:
        want = reference.compute_yield_by_sn_area(records, lambda t: api._bucket_time_point(t, unit))
    except TypeError as e:
        with pytest.raises(TypeError, match=str(e)):
            api._compute_yield_by_sn_area(records, functools.partial(api._bucket_time_point, unit))
        return
    got = api._compute_yield_by_sn_area(records, functools.partial(api._bucket_time_point, unit))
    assert (plain(got[0]), plain(got[1])) == (plain(want[0]), plain(want[1]))


def test_naive_and_aware_times_of_one_group_cannot_be_ordered():
    records = [rec("A", "X", "PASS", datetime(2024, 3, 5)), rec("A", "X", "PASS", datetime(2024, 3, 5, tzinfo=timezone.utc))]
    with pytest.raises(TypeError):
        api._compute_yield_by_sn_area(records, daily)


class Serial(str):
    """A text of another type: equal to the plain text, but not read natively."""


@pytest.mark.parametrize("odd", [
    None,                                              # all records of the usual kinds
    lambda r: rec("D" + r.sernum, r.area, r.result, r.created_at.date()),   # dates of units of their own
    lambda r: rec(Serial(r.sernum), r.area, r.result, r.created_at),
    lambda r: rec(r.sernum, r.area, (r.result or "").encode(), r.created_at),
    lambda r: rec("Y" + r.sernum, r.area, r.result, r.created_at.replace(year=999)),
    lambda r: rec(r.sernum + "\ud800", r.area, r.result, r.created_at),
])
def test_long_windows_match_the_plain_rules_when_odd_records_come_late(odd):
    """Enough records for the worker thread, with the first odd one well after it started."""
    rng = random.Random(9)
    t0 = datetime(2024, 3, 1)
    records = [rec(f"SN{rng.randrange(3000)}", rng.choice(["ICT", "FCT", None, ""]),
                   rng.choice(["PASS", "PASS", "FAIL", None]), t0 + timedelta(seconds=rng.randrange(9 * 86400)))
               for _ in range(30000)]
    records.sort(key=lambda r: r.created_at)
    if odd is not None:
        for i in range(20000, 30000, 997):
            records[i] = odd(records[i])
    for fn in (functools.partial(api._bucket_time_point, time_unit="day"), api._bucket_hour):
        got, want = both(records, fn)
        assert got == want


def test_a_failure_deep_in_a_long_window_passes_through():
    t0 = datetime(2024, 3, 1)

    def records():
        for i in range(20000):
            yield rec(f"SN{i % 700}", "ICT", "PASS", t0 + timedelta(seconds=i))
        raise Boom("mid-stream")

    for _ in range(3):  # the worker is stopped and the next call starts clean
        with pytest.raises(Boom, match="mid-stream"):
            api._compute_yield_by_sn_area(records(), daily)
    overall, _ = api._compute_yield_by_sn_area([rec("A", "ICT", "PASS", t0)], daily)
    assert overall["2024-03-01"] == {"pass": 1, "fail": 0}


def test_many_areas_match_the_plain_rules():
    rng = random.Random(4)
    t0 = datetime(2024, 3, 1)
    areas = [f"AREA-{i}" for i in range(40)] + ["", None, "Ω-stand"]
    records = sorted((rec(f"SN{rng.randrange(800)}", rng.choice(areas), rng.choice(["PASS", "FAIL"]),
                          t0 + timedelta(seconds=rng.randrange(5 * 86400))) for _ in range(12000)),
                     key=lambda r: r.created_at)
    got, want = both(records, functools.partial(api._bucket_time_point, time_unit="day"))
    assert got == want
