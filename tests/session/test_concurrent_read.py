"""The host reading the terminal while the reader thread runs: every character reaches exactly one of them."""
import threading
import time

from orlith.session.bash import Bash

from ..conftest import FIGURES
from .sessionkit import wait_for

LINES = 6_000


def interleaves(a, b, text):
    """Whether the chunk lists a and b, each in its own order, can be merged into exactly `text`."""
    seen = set()
    todo = [(0, 0, 0)]
    while todo:
        i, j, pos = todo.pop()
        if (i, j) in seen:
            continue
        seen.add((i, j))
        if i == len(a) and j == len(b):
            if pos == len(text):
                return True
            continue
        if i < len(a) and text.startswith(a[i], pos):
            todo.append((i + 1, j, pos + len(a[i])))
        if j < len(b) and text.startswith(b[j], pos):
            todo.append((i, j + 1, pos + len(b[j])))
    return False


def race(s, want):
    """Prints `want` while a host thread calls read in a loop; returns (host's chunks, reader's chunks)."""
    host, stop = [], threading.Event()

    def host_reader():
        while not stop.is_set():
            chunk = s.read()
            if chunk:
                host.append(chunk)
            # A pause now and then leaves the reader thread its turns, also on a slow (sanitizer) build.
            time.sleep(0.001)

    t = threading.Thread(target=host_reader)
    t.start()
    try:
        # One write per line (a builtin in a loop), so the output comes in many small pieces.
        s.write(f"for ((i=1; i<={LINES}; i++)); do printf 'é%06d\\n' $i; done\n")
        wait_for(lambda: sum(map(len, host)) + len(s._get_buf()) >= len(want), timeout=30)
        time.sleep(0.2)  # nothing more may come
    finally:
        stop.set()
        t.join(5)
    return host, list(s._buf_parts)


def test_host_reads_and_reader_thread_share_the_stream_without_loss_or_doubling():
    s = Bash("shared")
    try:
        # A quiet terminal: no echo, no prompt, no bracketed-paste marks; only the command's output.
        s.write("stty -echo; bind 'set enable-bracketed-paste off' 2>/dev/null; PS1=; PROMPT_COMMAND=\n")
        time.sleep(0.5)
        # Two-byte characters, so that a read cut inside one shows as a broken or doubled character.
        want = "".join(f"é{n:06d}\r\n" for n in range(1, LINES + 1))
        shared = 0
        for attempt in range(10):  # until both readers took part (almost always the first time)
            host, reader = race(s, want)
            FIGURES.append(f"concurrent read: {len(want):,} characters, {len(host)} chunks read by the host thread "
                           f"({sum(map(len, host)):,} chars), {len(reader)} by the reader thread "
                           f"({sum(map(len, reader)):,} chars); bound: every character once, in order")
            assert sum(map(len, host)) + sum(map(len, reader)) == len(want)
            assert interleaves(host, reader, want)
            if host and reader:
                shared += 1
                break
        assert shared, "the host thread and the reader thread never both took part"
    finally:
        s.close()
