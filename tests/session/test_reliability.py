"""Repeated opening and closing leaves nothing behind."""
import gc
import os
import threading

import psutil

from orlith.session.bash import Bash


def snapshot():
    gc.collect()
    me = psutil.Process()
    return (
        sorted(os.listdir("/proc/self/fd")),
        sorted(t.ident for t in threading.enumerate()),
        sorted((c.pid, c.status()) for c in me.children(recursive=True)),
    )


def test_fifty_cycles_leave_no_descriptors_threads_or_children():
    before = snapshot()
    reused = Bash("cycle")
    for _ in range(24):
        assert reused.status == "open"
        reused.write("echo $$\n")
        reused.close()
        reused.open()
    reused.close()
    for i in range(25):
        s = Bash(f"fresh{i}")
        assert s.status == "open"
        s.close()
    del s, reused
    assert snapshot() == before


def test_closed_sessions_kept_alive_hold_nothing_and_reopen():
    before = snapshot()
    kept = []
    for i in range(100):
        s = Bash(f"kept{i}")
        assert s.send("echo $((i=%d*2))\n" % i, str(2 * i)) == str(2 * i)
        s.close()
        kept.append(s)
    assert snapshot() == before
    again = kept[37]
    again.open()
    try:
        assert again.send("echo $((6*7))\n", "42") == "42"
    finally:
        again.close()
    assert snapshot() == before
