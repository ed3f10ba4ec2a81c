"""Round trip of send("echo hi\\n", "hi"): the 10 ms poll plus the rest."""
import argparse
import statistics
import time

from orlith.session.bash import Bash


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--calls", type=int, default=200)
    args = ap.parse_args()

    s = Bash("round-trip")
    for _ in range(5):
        s.send("echo hi\n", "hi")
    times = []
    for _ in range(args.calls):
        start = time.perf_counter()
        s.send("echo hi\n", "hi")
        times.append((time.perf_counter() - start) * 1000)
    s.close()
    times.sort()
    q = statistics.quantiles(times, n=10)
    print(f"send('echo hi\\n', 'hi') over {args.calls} calls: median {statistics.median(times):.2f} ms"
          f"  p10 {q[0]:.2f}  p90 {q[-1]:.2f}  min {times[0]:.2f}  max {times[-1]:.2f} ms"
          f"  (median {statistics.median(times) - 10:.2f} ms above the 10 ms poll)")


if __name__ == "__main__":
    main()
