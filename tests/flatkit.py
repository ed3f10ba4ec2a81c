"""Measures what a loop leaves behind: resident memory, live objects, allocated blocks."""
import gc
import os
import sys

import psutil

from .conftest import FIGURES

# Under the sanitizer build every allocation goes through malloc and ASan keeps freed memory in
# quarantine: resident memory and the allocator's block count say nothing there, and loops are
# 100 times shorter. The live-object count still holds.
SANITIZED = bool(os.environ.get("ORLITH_SANITIZED"))
SCALE = 100 if SANITIZED else 1

RSS_BOUND = 4 * 2**20        # bytes of resident memory a loop may add
OBJECTS_BOUND = 2_000        # live objects the collector tracks
BLOCKS_BOUND = 5_000         # allocated blocks (pymalloc)


def snapshot():
    gc.collect()
    return psutil.Process().memory_info().rss, len(gc.get_objects()), sys.getallocatedblocks()


def assert_flat(label, n, before, after):
    rss, objects, blocks = (a - b for a, b in zip(after, before))
    if SANITIZED:
        FIGURES.append(f"{label}: {n:,} runs (sanitizer build): live objects {objects:+,} (bound {OBJECTS_BOUND:,})")
    else:
        FIGURES.append(f"{label}: {n:,} runs: RSS {rss / 2**20:+.2f} MiB (bound {RSS_BOUND / 2**20:.0f} MiB), "
                       f"live objects {objects:+,} (bound {OBJECTS_BOUND:,}), "
                       f"allocated blocks {blocks:+,} (bound {BLOCKS_BOUND:,})")
    assert objects <= OBJECTS_BOUND, f"{label}: {objects} live objects more after {n} runs"
    if not SANITIZED:
        assert blocks <= BLOCKS_BOUND, f"{label}: {blocks} allocated blocks more after {n} runs"
        assert rss <= RSS_BOUND, f"{label}: RSS grew by {rss} bytes over {n} runs"


def run_flat(label, fn, n):
    """Runs fn n times after a warm-up of n // 10 and checks that nothing piled up."""
    n = max(n // SCALE, 100)
    for _ in range(max(n // 10, 10)):
        fn()
    before = snapshot()
    for _ in range(n):
        fn()
    after = snapshot()
    assert_flat(label, n, before, after)
