"""Runs one fuzz target of this folder with atheris for a bounded time, or replays inputs.

    python fuzz/run.py TARGET SECONDS SCRATCH           # fuzz; new inputs go to SCRATCH/new
    ORLITH_FUZZ_GROW=1 python fuzz/run.py TARGET SECONDS SCRATCH   # new inputs join fuzz/corpus/TARGET/
    python fuzz/run.py --replay TARGET DIR...          # run every input once (the sanitizer build)

Fuzzing reads the kept corpus fuzz/corpus/TARGET/ first. A crash, an uncaught exception, an input that
runs longer than the per-input timeout (a hang) or memory past the limit fails the run; libFuzzer writes
the input that did it to SCRATCH and prints its path. The fuzzing runs on the release build, where
atheris' coverage works (a preloaded GCC sanitizer runtime takes over its coverage hooks); every input
of the kept corpus and of the run is then replayed on the sanitizer build, so a sanitizer report on
any of them fails too.
"""
import importlib
import os
import pathlib
import signal
import sys

HANG_SECONDS = 20

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (ROOT, ROOT / "host", HERE):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))


def hang(signum, frame):
    raise TimeoutError(f"one input ran longer than {HANG_SECONDS} s")


def replay(name, folders):
    target = importlib.import_module(name)
    target.setup()
    signal.signal(signal.SIGALRM, hang)
    n = 0
    for folder in folders:
        for path in sorted(pathlib.Path(folder).glob("*")):
            if not path.is_file():
                continue
            signal.alarm(HANG_SECONDS)
            try:
                target.test_one_input(path.read_bytes())
            except BaseException:
                print(f"replay {name}: input {path} failed", file=sys.stderr, flush=True)
                raise
            finally:
                signal.alarm(0)
            n += 1
    print(f"replay {name}: {n} inputs, no failure", flush=True)


def main(name, seconds, scratch):
    import atheris

    corpus = HERE / "corpus" / name
    corpus.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(scratch)
    target = importlib.import_module(name)
    target.setup()
    args = [sys.argv[0], f"-max_total_time={seconds}", f"-timeout={HANG_SECONDS}", "-rss_limit_mb=4096",
            "-print_final_stats=1", f"-artifact_prefix={scratch}/"]
    words = HERE / f"{name}.dict"
    if words.exists():
        args.append(f"-dict={words}")
    grow = os.environ.get("ORLITH_FUZZ_GROW")
    args += [str(corpus)] if grow else [str(scratch / "new"), str(corpus)]
    (scratch / "new").mkdir(parents=True, exist_ok=True)
    print(f"fuzz {name}: {seconds}s, corpus {corpus.relative_to(ROOT)} ({len(list(corpus.iterdir()))} inputs), "
          f"artifacts in {scratch}", flush=True)
    atheris.Setup(args, target.test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    if sys.argv[1] == "--replay":
        replay(sys.argv[2], sys.argv[3:])
    else:
        main(sys.argv[1], int(sys.argv[2]), sys.argv[3])
