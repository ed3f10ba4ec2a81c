"""CPU used by one open, idle session over a span of wall time.

For scale it also measures a bare thread looping on Event.wait(0.005), the
cost of a plain 5 ms wake-up cycle on this machine.
"""
import argparse
import threading
import time

from orlith.session.bash import Bash


def cpu_share(seconds):
    cpu0, wall0 = time.process_time(), time.perf_counter()
    time.sleep(seconds)
    return (time.process_time() - cpu0) / (time.perf_counter() - wall0)


def bare_event_loop(seconds):
    stop = threading.Event()

    def loop():
        while not stop.wait(0.005):
            pass

    t = threading.Thread(target=loop, daemon=True)
    t.start()
    time.sleep(0.2)
    share = cpu_share(seconds)
    stop.set()
    t.join()
    return share


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--seconds", type=float, default=10.0)
    args = ap.parse_args()

    base0 = time.process_time()
    time.sleep(1.0)
    baseline = time.process_time() - base0  # the host alone, sleeping

    s = Bash("idle")
    time.sleep(0.5)
    share = cpu_share(args.seconds)
    s.close()
    bare = bare_event_loop(args.seconds)
    print(f"idle session over {args.seconds:.0f} s: {100 * share:.3f} % of one core")
    print(f"bare Event.wait(0.005) loop:  {100 * bare:.3f} % of one core")
    print(f"host alone, sleeping:         {100 * baseline:.3f} % of one core")


if __name__ == "__main__":
    main()
