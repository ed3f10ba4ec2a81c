"""Shared pieces of the session benchmarks: the data file and plain readers."""
import os
import select
import statistics
import time

import ptyprocess

# The command prints END-$((6*7)): the mark is in the output, never in the echo.
MARK = "END-42"
LINE = ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_=+" * 2)[:99] + "\n"


def data_file(megabytes=100, path="/tmp/orlith-bench-100m.txt"):
    """A text file of about `megabytes` MB in 100-character lines."""
    size = megabytes * 1_000_000 // len(LINE) * len(LINE)
    if not os.path.exists(path) or os.path.getsize(path) != size:
        block = LINE * 10_000
        with open(path + ".part", "w") as f:
            for _ in range(size // len(block)):
                f.write(block)
            f.write(LINE * ((size % len(block)) // len(LINE)))
        os.replace(path + ".part", path)
    return path


def command(path):
    # Short enough for one terminal line, so the echo stays a plain echo.
    return f"cat {path}; echo END-$((6*7))\n"


class FloorReader:
    """bash in a pseudo-terminal read with blocking os.read until the mark:
    what the kernel and the shell allow, nothing else."""

    def __init__(self):
        self.proc = ptyprocess.PtyProcess.spawn(["bash"])
        time.sleep(0.5)
        self.drain()

    def drain(self):
        fd = self.proc.fd
        while select.select([fd], [], [], 0.05)[0]:
            os.read(fd, 65536)

    def run(self, cmd):
        fd = self.proc.fd
        end = ("\n" + MARK).encode()
        tail = b""
        total = 0
        start = time.perf_counter()
        os.write(fd, cmd.encode())
        while True:
            chunk = os.read(fd, 65536)
            total += len(chunk)
            window = tail + chunk
            if end in window:
                break
            tail = window[-len(end):]
        elapsed = time.perf_counter() - start
        self.drain()
        return elapsed, total

    def close(self):
        self.proc.terminate(force=True)


class PexpectReader:
    def __init__(self):
        import pexpect

        self.child = pexpect.spawn(
            "bash", maxread=65536, searchwindowsize=64, encoding="utf-8",
            codec_errors="replace", timeout=300)
        time.sleep(0.5)
        self.child.expect_exact(["$ ", "# "])

    def run(self, cmd):
        start = time.perf_counter()
        self.child.send(cmd)
        self.child.expect_exact("\n" + MARK)
        elapsed = time.perf_counter() - start
        self.child.expect_exact(["$ ", "# "])
        return elapsed

    def close(self):
        self.child.close(force=True)


def summary(values):
    return f"median {statistics.median(values):.3f} s  min {min(values):.3f} s"
