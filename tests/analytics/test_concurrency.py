"""Sixteen request threads on every route of every database answer as the same requests one at a time."""
from __future__ import annotations

import threading
from datetime import datetime, timedelta


from ..conftest import FIGURES
from .conftest import record
from .counting import counted_sessions  # noqa: F401  (fixture)

THREADS = 16
ROUNDS = 3


def rows():
    t0 = datetime(2024, 5, 1)
    out = []
    for i in range(3000):
        out.append(record(sernum=f"SN{i % 211}", area=("ICT", "FCT", "BURN-IN", None, "")[i % 5],
                          result=("PASS", "PASS", "FAIL", "pass")[i % 4], created_at=t0 + timedelta(seconds=397 * i),
                          machine=f"M{i % 4}", duttype=("NX-1", "NX-2", "QM")[i % 3],
                          step_name=(None, "VCC", "IDD", "Ä-step")[i % 4]))
    return out


BODIES = [
    {"start_time": "2024-05-01", "end_time": "2024-05-15"},
    {"start_time": "2024-05-01", "end_time": "2024-05-15", "time_unit": "week", "area": "ICT, FCT"},
    {"start_time": "2024-05-02 06:00:00", "end_time": "2024-05-09", "time_unit": "month", "duttype": "NX%"},
    {"end_time": "2024-05-05 12:30:00", "machine": "M1;M2"},
    {"end_time": "2024-05-04 10:00:00"},  # 400 on the routes that need a start
]


def answer(http, route, body):
    r = http.post(route, json=body)
    data = r.get_json(silent=True)
    if isinstance(data, dict):
        data = {k: v for k, v in data.items() if k != "time"}  # the one entry that differs by design
    return r.status_code, data


def test_sixteen_threads_answer_as_one_at_a_time(client, db, counted_sessions):
    db.add(*rows())
    app = client.app
    routes = [r.rule for r in app.url_map.iter_rules() if r.endpoint.startswith("data_visual.")]
    assert routes
    jobs = [(route, body) for route in routes for body in BODIES]
    http = app.test_client()
    serial = {i: answer(http, route, body) for i, (route, body) in enumerate(jobs)}
    assert any(status == 200 for status, _ in serial.values())

    opened_before = counted_sessions["opened"]
    results, errors = {}, []
    start = threading.Barrier(THREADS)

    def worker(k):
        own = app.test_client()
        try:
            start.wait()
            for n in range(ROUNDS * len(jobs)):
                i = (n * 7 + k) % len(jobs)  # each thread walks the jobs in its own order
                results.setdefault(i, []).append(answer(own, *jobs[i]))
        except BaseException as e:  # reported below; a thread must not die unseen
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    assert not any(t.is_alive() for t in threads), "a request thread hung"
    assert not errors, errors
    done = sum(len(v) for v in results.values())
    assert done == THREADS * ROUNDS * len(jobs)
    for i, got in results.items():
        for g in got:
            assert g == serial[i], (jobs[i], g[0], serial[i][0])
    assert counted_sessions["opened"] == counted_sessions["released"]
    FIGURES.append(f"{db.kind}: {THREADS} threads x {ROUNDS * len(jobs)} requests on {len(routes)} routes: "
                   f"{done} answers equal to the serial ones; sessions opened {counted_sessions['opened']}, "
                   f"released {counted_sessions['released']} (bound: equal), of them concurrent "
                   f"{counted_sessions['opened'] - opened_before}")
