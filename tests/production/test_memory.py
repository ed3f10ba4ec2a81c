"""The body that took a server down: /overall with an area of 5,000,000 values (10 MB). On Flask's
threaded server and on gunicorn, with the host's body bound (413 before the body is read) and with it
lifted (the route group refuses the filter with 400 before any query): the serving processes' peak
memory stays bounded, the log holds no trace, and a light request answers as before."""
from __future__ import annotations

import json
from concurrent.futures import ThreadPoolExecutor

import pytest

from .attacks import MB, gunicorn_server, light, many_values, post, reset_peak, rss_kib, server_env, \
    threaded_server
from ..conftest import FIGURES

pytestmark = pytest.mark.timeout(300)  # liveness only

SERVERS = {"threaded": threaded_server, "gunicorn": gunicorn_server}
BOUNDS = {"host bound": {}, "bound lifted": {"MAX_CONTENT_LENGTH": None}}
ROUNDS = 3
BODY = many_values()


@pytest.mark.parametrize("bound", BOUNDS)
@pytest.mark.parametrize("server", SERVERS)
def test_five_million_values_stay_within_memory(database_url, tmp_path, server, bound):
    want = 413 if bound == "host bound" else 400
    with SERVERS[server](server_env(database_url, **BOUNDS[bound]), tmp_path) as srv:
        for _ in range(16):  # every worker and thread has served once
            light(srv.port)
        pids = srv.serving()
        idle = {p: rss_kib(p) for p in pids}
        log_before = srv.log.stat().st_size

        peaks = {}
        for clients in (1, 4):
            for p in pids:
                reset_peak(p)
            with ThreadPoolExecutor(clients) as pool:
                answers = list(pool.map(lambda _: post(srv.port, "/overall", BODY, timeout=60),
                                        range(clients * ROUNDS)))
            assert [status for status, _, _ in answers] == [want] * (clients * ROUNDS)
            for _, answer, _ in answers:
                assert answer["status"] is False and answer["data"] is None
            peaks[clients] = max(rss_kib(p, "VmHWM") - idle[p] for p in pids) / 1024
        seconds = light(srv.port)
        logged = srv.log.stat().st_size - log_before

    FIGURES.append(f"{server}, {bound}: {4 * ROUNDS + ROUNDS} bodies of {len(BODY) / MB:.1f} MiB -> {want}; "
                   f"peak above idle {peaks[1]:.0f} MiB one at a time, {peaks[4]:.0f} MiB four at once; "
                   f"log +{logged} bytes; /options after {seconds * 1e3:.0f} ms")
    # One at a time under 100 MiB; four at once each at most five times its body.
    assert peaks[1] < 100 and peaks[4] < 4 * 5 * len(BODY) / MB
    if bound == "host bound":
        assert peaks[4] < 100
    assert logged < 200 * (4 * ROUNDS + ROUNDS)  # at most an access line per request: no trace


def largest_failing_body() -> bytes:
    """The largest statement the bounds let through, failing in the database: two filters of a thousand
    60-character values (the demo's own among them, so that rows reach the third), and an area of one
    60,000-character value, a LIKE pattern SQLite refuses ("LIKE or GLOB pattern too complex")."""
    def values(prefix, real):
        return ",".join(real + [f"{prefix}{i:04d}" + "x" * 55 for i in range(1000 - len(real))])

    return json.dumps({"start_time": "2024-03-01", "end_time": "2024-03-31",
                       "duttype": values("D", ["NX-410", "NX-420", "QM-7", "VR-2000"]),
                       "machine": values("M", [f"{a}-0{i}" for a in ("ICT", "FCT", "PACK") for i in (1, 2, 3)]),
                       "area": "A" * 60_000}).encode()


@pytest.mark.parametrize("server", SERVERS)
def test_failures_print_a_bounded_trace(database_url, tmp_path, server):
    body = largest_failing_body()
    with SERVERS[server](server_env(database_url), tmp_path) as srv:
        before = srv.log.stat().st_size
        for _ in range(10):
            status, answer, _ = post(srv.port, "/overall", body)
            assert status == 500 and answer["status"] is False
        logged = srv.log.stat().st_size - before
        light(srv.port)
        text = srv.log.read_text(errors="replace")
    FIGURES.append(f"{server}: 10 /overall failing in the database with 2,000 parameters and a 60,000-character "
                   f"pattern ({len(body) / 1024:.0f} KiB bodies): log +{logged / 1024:.0f} KiB")
    assert "too complex" in text and " characters cut ...]" in text
    assert logged < 10 * (32 * 1024 + 2048)  # a trace each, cut to 32 Ki characters (ASCII here)
