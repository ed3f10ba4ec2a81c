"""The live line: records written through the host's model and session as their times come."""
import itertools
from types import SimpleNamespace
from datetime import date, datetime, timedelta

import pytest
from sqlalchemy import func, select

from orlith.models.dutlab import test_data
from orlith.models.dutlab.test_data import TestData
from refhost import demo

START = datetime(2024, 3, 5, 8)
UNREACHABLE = "postgresql+psycopg://postgres@127.0.0.1:1/orlith?connect_timeout=2"


def _line(n, seed=4):
    return list(itertools.islice(demo.line(seed, START, 200.0), n))


def _stored(url):
    with test_data.engine(url).connect() as conn:
        rows = conn.execute(select(*(TestData.__table__.c[c] for c in demo.COLUMNS)).order_by(TestData.id)).all()
    return [tuple(r) for r in rows]


class Clock:
    """A wall clock that moves only when the writer sleeps."""

    def __init__(self, at):
        self.at = at
        self.slept = []

    def __call__(self):
        return self.at

    def sleep(self, seconds):
        self.slept.append(seconds)
        self.at += timedelta(seconds=seconds)


@pytest.fixture
def writes(monkeypatch):
    """Each write's records with the clock's time then, and the sessions the model handed out."""
    log = SimpleNamespace(seen=[], sessions=0, clock=datetime.now)
    write, get_db = demo.write, TestData.get_db

    def counted_get_db(self):
        log.sessions += 1
        return get_db(self)

    def recorded(rows):
        write(rows)
        log.seen.append((log.clock(), list(rows)))

    monkeypatch.setattr(TestData, "get_db", counted_get_db)
    monkeypatch.setattr(demo, "write", recorded)
    return log


def test_each_record_is_written_once_its_time_has_come(db_url, writes):
    test_data.configure(db_url)
    rows = _line(400)
    stop = rows[250][6]
    clock = writes.clock = Clock(rows[0][6] - timedelta(seconds=3))
    demo.write_live(iter(rows), clock=clock, sleep=clock.sleep, alive=lambda: clock.at < stop, report=pytest.fail)
    stored = _stored(db_url)
    assert stored == rows[:len(stored)]
    assert rows[len(stored)][6] > stop - timedelta(seconds=1) and len(stored) <= 250
    assert all(r[6] <= at for at, batch in writes.seen for r in batch)  # never before its time
    # small transactions, each in a session of the model's own
    assert len(writes.seen) == writes.sessions > 20 and max(len(b) for _, b in writes.seen) < 40
    assert all(0.05 <= s <= 1.0 for s in clock.slept)


def test_a_writer_behind_catches_up_in_batches(sqlite_url, writes):
    test_data.configure(sqlite_url)
    rows = _line(1200)
    clock = Clock(rows[-1][6] + timedelta(hours=1))
    demo.write_live(iter(rows), clock=clock, sleep=clock.sleep, report=pytest.fail)
    assert _stored(sqlite_url) == rows
    assert [len(b) for _, b in writes.seen] == [demo.LIVE_BATCH, demo.LIVE_BATCH, 200]


def test_an_outage_keeps_the_records_and_is_reported_once(sqlite_url):
    rows = _line(300)
    clock = Clock(rows[150][6])
    lines = []
    test_data.configure(UNREACHABLE)

    def sleep(seconds):
        if len(clock.slept) == 2:  # the server is back after two tries
            test_data.configure(sqlite_url)
        clock.sleep(seconds)

    demo.write_live(iter(rows), clock=clock, sleep=sleep, alive=lambda: len(clock.slept) < 40, report=lines.append)
    assert len(lines) == 2
    assert lines[0].startswith("live line: writing failed (OperationalError: ") and "\n" not in lines[0]
    assert lines[1] == "live line: writing again"
    stored = _stored(sqlite_url)
    assert stored == rows[:len(stored)] and len(stored) > 150


@pytest.mark.parametrize("gap, starts_at", [
    (timedelta(minutes=20), "the newest record"),
    (timedelta(days=2), "the warm-up before now"),
])
def test_a_line_resumed_beside_older_records_goes_on_with_new_units(db_url, gap, starts_at):
    test_data.configure(db_url)
    day = date(2024, 3, 5)
    older = list(demo.Cut(demo.history(7, day, day, units=600, every_step=True), datetime(2024, 3, 5, 23)))
    demo.load(db_url, older)
    newest = older[-1][6]
    now = newest + gap
    resumed = demo.resumed(7, 60.0, now, every_step=True)
    fresh = list(itertools.takewhile(lambda r: r[6] <= now + timedelta(hours=2), resumed))
    begin = newest if starts_at == "the newest record" else now - demo.WARM_UP
    assert fresh and fresh[0][6] > begin and fresh[0][6] - begin < timedelta(minutes=30)
    assert not {r[0] for r in fresh} & {r[0] for r in older}
    # those of the same day carry the day's next serial numbers
    same_day = sorted(r[0] for r in fresh if r[0][3:9] == "240305" and r[0].startswith("NXA"))
    taken = max(r[0] for r in older if r[0].startswith("NXA"))
    assert not same_day or same_day[0] > taken
    demo.write(fresh[:50])
    with test_data.engine(db_url).connect() as conn:
        assert conn.execute(select(func.count()).select_from(TestData.__table__)).scalar() == len(older) + 50
