"""Draining: bash prints about 100 MB while the session's reader collects it.

Each run is one send("cat FILE; echo END-$((6*7))\\n", "END-42", 600), timed from the call to its
return, with logging off and with a logger on, against a plain blocking reader of the same kind of
pseudo-terminal (the floor) and against pexpect. Rounds are interleaved so that each figure of a round
comes from the same machine state; every run is printed, so that a spread shows.
"""
import argparse
import logging
import statistics
import sys
import time

from orlith.session.bash import Bash

import benchkit


class NullLogger:
    def info(self, msg):
        pass


def run_send(s, cmd):
    start = time.perf_counter()
    assert s.send(cmd, benchkit.MARK, 600) == benchkit.MARK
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
    logged.set_logger(NullLogger())
    stdlib = Bash("drain-stdlib")
    handler = logging.FileHandler("/dev/null")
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
        for key, s in (("quiet", quiet), ("logger", logged), ("stdlib", stdlib)):
            t, n = run_send(s, cmd)
            results[key].append(t)
            sizes[key] = n
        results["pexpect"].append(pexp.run(cmd))
        print(f"round {r + 1}: " + "  ".join(f"{k} {v[-1]:.3f}" for k, v in results.items()), flush=True)

    for s in (quiet, logged, stdlib):
        s.close()
    floor.close()
    pexp.close()

    f = statistics.median(results["floor"])
    p = statistics.median(results["pexpect"])
    print(f"\ndata: {args.megabytes} MB file, {sizes['floor']} bytes through the terminal; "
          f"{sizes['quiet']} characters in the buffer")
    labels = {
        "floor": "floor (blocking os.read)",
        "quiet": "Bash.send, logging off",
        "logger": "Bash.send, minimal logger",
        "stdlib": "Bash.send, logging.Logger -> /dev/null",
        "pexpect": "pexpect (maxread 65536, window 64)",
    }
    for key, label in labels.items():
        v = results[key]
        m = statistics.median(v)
        print(f"{label:40s} median {m:.3f} s  worst {max(v):.3f} s  x{m / f:.2f} median, "
              f"x{max(v) / f:.2f} worst of the floor's median; runs " + " ".join(f"{x:.2f}" for x in v))
    for key in ("quiet", "logger", "stdlib"):
        slower = sum(1 for x in results[key] if x >= p)
        print(f"{labels[key]:40s} runs not faster than pexpect's median ({p:.3f} s): {slower} of {len(results[key])}")


if __name__ == "__main__":
    sys.exit(main())
