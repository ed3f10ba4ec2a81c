"""send of a command that prints about 100 MB before its expected phrase.

Time for send("cat FILE; echo END-$((6*7))\\n", "END-42") to return, against a
plain blocking reader that only drains the same output from a pseudo-terminal
(the floor) and against pexpect expecting the same mark. For contrast, a host
loop that tests `phrase in s.buf` every 10 ms (the whole text joined and
searched at each poll). Rounds are interleaved.
"""
import argparse
import statistics
import time

from orlith.session.bash import Bash

import benchkit


def naive_wait(s, cmd):
    start = time.perf_counter()
    s._cmd = cmd
    s.write(cmd)
    while benchkit.MARK not in s.buf:
        time.sleep(0.01)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--megabytes", type=int, default=100)
    ap.add_argument("--no-naive", action="store_true", help="skip the naive host loop")
    args = ap.parse_args()

    path = benchkit.data_file(args.megabytes)
    cmd = benchkit.command(path)
    floor = benchkit.FloorReader()
    s = Bash("send-large")
    naive = None if args.no_naive else Bash("send-naive")
    pexp = benchkit.PexpectReader()

    results = {"floor": [], "send": [], "pexpect": []}
    if naive:
        results["naive"] = []
    for r in range(args.rounds):
        results["floor"].append(floor.run(cmd)[0])
        start = time.perf_counter()
        assert s.send(cmd, benchkit.MARK, timeout=300) == benchkit.MARK
        results["send"].append(time.perf_counter() - start)
        size = len(s.buf)
        results["pexpect"].append(pexp.run(cmd))
        if naive:
            results["naive"].append(naive_wait(naive, cmd))
        print(f"round {r + 1}: " + "  ".join(f"{k} {v[-1]:.3f}" for k, v in results.items()),
              flush=True)
        time.sleep(0.1)

    s.close()
    if naive:
        naive.close()
    floor.close()
    pexp.close()

    f = statistics.median(results["floor"])
    print(f"\ndata: {args.megabytes} MB file; {size} characters in buf when send returned")
    labels = {
        "floor": "floor (blocking os.read)",
        "send": "Bash.send",
        "pexpect": "pexpect (maxread 65536, window 64)",
        "naive": "host loop: phrase in buf every 10 ms",
    }
    for key, values in results.items():
        m = statistics.median(values)
        print(f"{labels[key]:38s} {benchkit.summary(values)}  x{m / f:.2f} of floor")


if __name__ == "__main__":
    main()
