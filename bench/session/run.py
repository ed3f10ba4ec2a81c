"""run against the glue a script writes without it: send plus a capture of rc=.

Two commands, each timed from the call to the moment the script holds the status (and, for run, the
clean output):

- a one-line command, `echo hi`: run("echo hi") against
  send("echo hi; echo rc=$?\\n", "rc=") and int(capture("rc=", "\\r"));
- a command that prints about 100 MB: run("cat FILE") against the same glue around `cat FILE`, with
  the plain blocking reader of benchkit as the floor.

The send round trip, send("echo hi\\n", "hi"), is measured beside them. With --baseline DIR (a build of
the module installed there with pip install --target), that round trip is also measured on the other
build, in a process of its own, interleaved round by round with this one.

Every round runs each contender once, in turn, in one process per build.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import benchkit

WORKER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "round_trip_worker.py")


def glue(s, cmd, timeout=10):
    start = time.perf_counter()
    s.send(f"{cmd}; echo rc=$?\n", "rc=", timeout)
    status = int(s.capture("rc=", "\r"))
    return time.perf_counter() - start, status


def run(s, cmd, timeout=10):
    start = time.perf_counter()
    r = s.run(cmd, timeout)
    return time.perf_counter() - start, r.returncode, len(r.output)


def send_round_trip(s):
    start = time.perf_counter()
    s.send("echo hi\n", "hi")
    return time.perf_counter() - start


def summary_ms(values):
    return f"median {statistics.median(values) * 1000:7.2f} ms  min {min(values) * 1000:7.2f} ms"


class Baseline:
    """The send round trip of another build, in a worker process that answers one round per line."""

    def __init__(self, site):
        env = dict(os.environ, PYTHONPATH=site)
        self.proc = subprocess.Popen([sys.executable, WORKER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True)
        self.where = self.proc.stdout.readline().strip()

    def round(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--short-rounds", type=int, default=300)
    ap.add_argument("--large-rounds", type=int, default=5)
    ap.add_argument("--megabytes", type=int, default=100)
    ap.add_argument("--baseline", help="site directory of another build for the send round trip")
    args = ap.parse_args()

    from orlith.session import bash
    from orlith.session.bash import Bash

    s = Bash("bench-run")
    for _ in range(5):
        glue(s, "echo hi")
        run(s, "echo hi")
    baseline = Baseline(args.baseline) if args.baseline else None

    short = {"glue": [], "run": [], "send": [], "send (baseline)": []}
    for _ in range(args.short_rounds):
        elapsed, status = glue(s, "echo hi")
        assert status == 0
        short["glue"].append(elapsed)
        elapsed, status, size = run(s, "echo hi")
        assert (status, size) == (0, 3)
        short["run"].append(elapsed)
        short["send"].append(send_round_trip(s))
        if baseline:
            short["send (baseline)"].append(baseline.round())
    if baseline:
        baseline.close()

    path = benchkit.data_file(args.megabytes)
    floor = benchkit.FloorReader()
    large = {"floor": [], "glue": [], "run": []}
    cat = f"cat {path}"
    for r in range(args.large_rounds):
        large["floor"].append(floor.run(benchkit.command(path))[0])
        elapsed, status = glue(s, cat, 600)
        assert status == 0
        large["glue"].append(elapsed)
        s._reset_buf()
        elapsed, status, size = run(s, cat, 600)
        assert status == 0 and size == os.path.getsize(path)
        large["run"].append(elapsed)
        s._reset_buf()
        print(f"round {r + 1}: " + "  ".join(f"{k} {v[-1]:.3f} s" for k, v in large.items()), flush=True)
    floor.close()
    s.close()

    print(f"\nbuild: {os.path.dirname(bash.__file__)}")
    if baseline:
        print(f"baseline build: {baseline.where}")
    g, r = statistics.median(short["glue"]), statistics.median(short["run"])
    print(f"\none-line command, echo hi, {args.short_rounds} rounds interleaved:")
    print(f"  send + capture rc= (glue)      {summary_ms(short['glue'])}")
    print(f"  run                            {summary_ms(short['run'])}   x{r / g:.2f} of the glue")
    print(f"  send round trip                {summary_ms(short['send'])}")
    if baseline:
        b = statistics.median(short["send (baseline)"])
        print(f"  send round trip, baseline      {summary_ms(short['send (baseline)'])}   "
              f"this build x{statistics.median(short['send']) / b:.2f} of it")
    f, g, r = (statistics.median(large[k]) for k in ("floor", "glue", "run"))
    print(f"\n{args.megabytes} MB of output, cat FILE, {args.large_rounds} rounds interleaved:")
    print(f"  floor (blocking os.read)       median {f:.3f} s  min {min(large['floor']):.3f} s")
    print(f"  send + capture rc= (glue)      median {g:.3f} s  min {min(large['glue']):.3f} s   x{g / f:.2f} of floor")
    print(f"  run (status and clean output)  median {r:.3f} s  min {min(large['run']):.3f} s   x{r / f:.2f} of floor, "
          f"x{r / g:.2f} of the glue")


if __name__ == "__main__":
    main()
