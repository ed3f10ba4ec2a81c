"""Client threads against gunicorn on PostgreSQL: answers as if sent alone, no error, no session left."""
from __future__ import annotations

import random

from .conftest import DEMO_END, DEMO_START, FIGURES, THREADS, WORKERS, pg_sessions, without_time
from .load import mixed_requests, percentile, run_load

CLIENTS, TOTAL, DISTINCT = 8, 400, 40


def test_concurrent_answers_equal_answers_alone(server):
    distinct = mixed_requests(DEMO_START, DEMO_END, DISTINCT)
    alone = {}
    for i, (route, body) in enumerate(distinct):
        status, env = server.post(route, body)
        assert status == 200 and env["status"] is True, (route, body, env)
        alone[i] = without_time(env)
    assert sum(bool(e["data"] and any(e["data"].values())) for e in alone.values()) > DISTINCT * 0.8

    order = [i % DISTINCT for i in range(TOTAL)]
    random.Random(2).shuffle(order)
    workers_before = server.workers()
    results, seconds = run_load(server.post, [distinct[i] for i in order], CLIENTS)

    assert len(results) == TOTAL
    wrong = [(order[i], status, env) for i, status, env, _ in results
             if status != 200 or not isinstance(env, dict) or without_time(env) != alone[order[i]]]
    assert not wrong, wrong[:3]
    assert server.workers() == workers_before

    states = dict(pg_sessions(server.database))
    assert "idle in transaction" not in states and "active" not in states, states
    assert sum(states.values()) <= WORKERS * THREADS, states

    latencies = [r[3] for r in results]
    FIGURES.append(
        f"load: {TOTAL} mixed POSTs from {CLIENTS} client threads, gunicorn -w {WORKERS} --threads {THREADS}, "
        f"PostgreSQL: {TOTAL / seconds:.1f} req/s, p50 {percentile(latencies, 0.5) * 1e3:.1f} ms, "
        f"p99 {percentile(latencies, 0.99) * 1e3:.1f} ms; server sessions after: {states}")
