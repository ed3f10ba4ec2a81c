"""Draining: bash prints about 100 MB while the session's reader collects it.

Time from writing the command to having all of it in the buffer, with logging
off and with a logger on, against a plain blocking reader of the same kind of
pseudo-terminal (the floor) and against pexpect. Rounds are interleaved so
that each figure of a round comes from the same machine state.
"""
import argparse
import logging
import statistics
import sys
import threading
import time

from orlith.session.bash import Bash

import benchkit


class MarkWatch:
    """Spots the end mark in logged text (where each line carries its time
    prefix), so the main thread can sleep until then."""

    def __init__(self):
        self.done = threading.Event()
        self.tail = ""

    def check(self, text):
        window = self.tail + text
        if "|" + benchkit.MARK in window:
            self.done.set()
        self.tail = window[-32:]

    def reset(self):
        self.done.clear()
        self.tail = ""


class WatchingLogger(MarkWatch):
    def info(self, msg):
        self.check(msg)


class WatchingFilter(logging.Filter, MarkWatch):
    def __init__(self):
        logging.Filter.__init__(self)
        MarkWatch.__init__(self)

    def filter(self, record):
        self.check(record.getMessage())
        return True


def wait_for_mark(s):
    # Looks only at chunks that arrived since the last look (plus the one
    # before, for a mark split between two).
    end = "\n" + benchkit.MARK
    seen = 0
    while True:
        parts = s._buf_parts
        if len(parts) > seen and end in "".join(parts[max(seen - 1, 0):]):
            return
        seen = len(parts)
        time.sleep(0.005)


def run_session(s, cmd, watch=None):
    if watch:
        watch.reset()
    start = time.perf_counter()
    s.write(cmd)
    if watch:
        watch.done.wait()
    else:
        wait_for_mark(s)
    elapsed = time.perf_counter() - start
    total = len(s._get_buf())
    time.sleep(0.05)
    return elapsed, total


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rounds", type=int, default=9)
    ap.add_argument("--megabytes", type=int, default=100)
    args = ap.parse_args()

    path = benchkit.data_file(args.megabytes)
    cmd = benchkit.command(path)

    floor = benchkit.FloorReader()
    quiet = Bash("drain-quiet")
    logged = Bash("drain-logger")
    logged.set_logger(WatchingLogger())
    stdlib = Bash("drain-stdlib")
    handler = logging.FileHandler("/dev/null")
    stdlib_watch = WatchingFilter()
    handler.addFilter(stdlib_watch)
    std_logger = logging.getLogger("orlith.bench.drain")
    std_logger.addHandler(handler)
    std_logger.setLevel(logging.INFO)
    std_logger.propagate = False
    stdlib.set_logger(std_logger)
    pexp = benchkit.PexpectReader()

    results = {k: [] for k in ("floor", "quiet", "logger", "stdlib", "pexpect")}
    sizes = {}
    for r in range(args.rounds):
        t, n = floor.run(cmd)
        results["floor"].append(t)
        sizes["floor"] = n
        for key, s, watch in (("quiet", quiet, None), ("logger", logged, logged.logger),
                              ("stdlib", stdlib, stdlib_watch)):
            t, n = run_session(s, cmd, watch)
            results[key].append(t)
            sizes[key] = n
        results["pexpect"].append(pexp.run(cmd))
        print(f"round {r + 1}: " + "  ".join(f"{k} {v[-1]:.3f}" for k, v in results.items()),
              flush=True)

    for s in (quiet, logged, stdlib):
        s.close()
    floor.close()
    pexp.close()

    f = statistics.median(results["floor"])
    print(f"\ndata: {args.megabytes} MB file, {sizes['floor']} bytes through the terminal; "
          f"{sizes['quiet']} characters in the buffer")
    labels = {
        "floor": "floor (blocking os.read)",
        "quiet": "Bash, logging off",
        "logger": "Bash, minimal logger",
        "stdlib": "Bash, logging.Logger -> /dev/null",
        "pexpect": "pexpect (maxread 65536, window 64)",
    }
    for key, label in labels.items():
        m = statistics.median(results[key])
        print(f"{label:38s} {benchkit.summary(results[key])}  x{m / f:.2f} of floor")


if __name__ == "__main__":
    sys.exit(main())
