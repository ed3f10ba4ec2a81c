"""How long Bash.interrupt takes to bring the shell back, by what the shell runs, with n sessions at once
and optionally beside busy processes (--load N: N of them spin, N fork short programs flat out).

The baseline is one long job (sleep 30), which the first interrupt stops. Loops of short commands are
what bash may ignore an interrupt in (it lands while no child runs, or a child exits normally), so
interrupt sends it again.

    python bench/session/interrupt.py [--sessions 8] [--rounds 12] [--load 20]
"""
import argparse
import subprocess
import threading
import time

from orlith.session.bash import Bash

COMMANDS = [
    ("one long job (baseline)", "sleep 30"),
    ("loop: echo, sleep 0.01", "while :; do echo tick; sleep 0.01; done"),
    ("loop: /bin/true flat out", "while :; do /bin/true; done"),
]


def measure(command, sessions, rounds):
    times, failed = [], []

    def worker(i):
        with Bash(f"bench{i}") as b:
            b.send("echo ready-$((1))\n", "ready-1", 10)
            for _ in range(rounds):
                try:
                    b.send(command + "\n", "never", 0.3)
                except Exception:
                    pass
                t = time.perf_counter()
                ok = b.interrupt(timeout=10)
                times.append(time.perf_counter() - t)
                if not ok:
                    failed.append(i)
                b.send("echo $((6*7))\n", "42", 10)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(sessions)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    times.sort()
    return times, failed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=12)
    ap.add_argument("--load", type=int, default=0)
    a = ap.parse_args()
    load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(a.load)]
    load += [subprocess.Popen(["sh", "-c", "while :; do /bin/true; done"]) for _ in range(a.load)]
    try:
        print(f"{a.sessions} sessions at once, {a.rounds} interrupts each, {2 * a.load} busy processes")
        for label, command in COMMANDS:
            t, failed = measure(command, a.sessions, a.rounds)
            print(f"  {label:28s} p50 {t[len(t) // 2] * 1e3:6.0f} ms   p90 {t[int(len(t) * 0.9)] * 1e3:6.0f} ms   "
                  f"max {t[-1] * 1e3:6.0f} ms   not back: {len(failed)}", flush=True)
    finally:
        for p in load:
            p.kill()
            p.wait()


if __name__ == "__main__":
    main()
