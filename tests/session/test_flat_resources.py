"""A hundred open/use/close cycles with logging on leave descriptors, threads, children and objects flat."""
import gc
import os
import threading

import psutil

from orlith.session.bash import Bash

from ..conftest import FIGURES
from ..flatkit import OBJECTS_BOUND
from .sessionkit import RecordingLogger, wait_for


def resources():
    gc.collect()
    me = psutil.Process()
    return {
        "descriptors": sorted(os.listdir("/proc/self/fd")),
        "threads": sorted(t.ident for t in threading.enumerate()),
        "OS threads": me.num_threads(),
        "children": sorted((c.pid, c.status()) for c in me.children(recursive=True)),
        "objects": len(gc.get_objects()),
    }


def test_hundred_cycles_with_logger_and_output(capsys):
    def cycle(s, i):
        assert s.status == "open"
        s.set_logger(logger)
        assert s.send(f"echo cycle-$(({i}+1))\n", f"cycle-{i + 1}", timeout=5) == f"cycle-{i + 1}"
        s.close()

    logger = RecordingLogger()
    reused = Bash("warm", output=True)
    cycle(reused, 0)  # the first cycle loads what every later one shares
    capsys.readouterr()
    logger.calls.clear()
    before = resources()
    for i in range(100):
        if i % 2:
            reused.open()
            cycle(reused, i)
        else:
            cycle(Bash(f"fresh{i}", output=True), i)
        capsys.readouterr()  # the printed log is not kept by the test
        logger.calls.clear()
    # A reader that close() stopped may still be printing its last line.
    wait_for(lambda: threading.active_count() <= len(before["threads"]), timeout=3)
    after = resources()
    grown = after["objects"] - before["objects"]
    FIGURES.append(
        f"Bash 100 open/send/close cycles with logger and output: descriptors {len(before['descriptors'])} -> "
        f"{len(after['descriptors'])}, threads {len(before['threads'])} -> {len(after['threads'])} "
        f"(OS {before['OS threads']} -> {after['OS threads']}), children {len(before['children'])} -> "
        f"{len(after['children'])} (bound: equal), live objects {grown:+,} (bound {OBJECTS_BOUND:,})")
    for key in ("descriptors", "threads", "OS threads", "children"):
        assert after[key] == before[key], key
    assert grown <= OBJECTS_BOUND
