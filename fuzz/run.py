"""Runs one fuzz target of this folder with atheris for a bounded time.

    python fuzz/run.py fuzz_parse_datetime 60          # CI: new inputs go to a scratch folder
    ORLITH_FUZZ_GROW=1 python fuzz/run.py TARGET 600   # new inputs are added to fuzz/corpus/TARGET/

The kept corpus fuzz/corpus/TARGET/ is read first. A crash, an uncaught exception, a sanitizer report,
an input that runs longer than the per-input timeout (a hang) or memory past the limit fails the run;
libFuzzer writes the input that did it to the scratch folder and prints its path.
"""
import importlib
import os
import pathlib
import sys
import tempfile

import atheris

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
for p in (ROOT, ROOT / "host", HERE):
    if str(p) not in sys.path:
        sys.path.insert(0, str(p))


def main(name, seconds):
    corpus = HERE / "corpus" / name
    corpus.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix=f"orlith-{name}-"))
    target = importlib.import_module(name)
    target.setup()
    args = [sys.argv[0], f"-max_total_time={seconds}", "-timeout=20", "-rss_limit_mb=4096",
            "-print_final_stats=1", f"-artifact_prefix={scratch}/"]
    words = HERE / f"{name}.dict"
    if words.exists():
        args.append(f"-dict={words}")
    grow = os.environ.get("ORLITH_FUZZ_GROW")
    args += [str(corpus)] if grow else [str(scratch / "new"), str(corpus)]
    (scratch / "new").mkdir()
    print(f"fuzz {name}: {seconds}s, corpus {corpus.relative_to(ROOT)} ({len(list(corpus.iterdir()))} inputs), "
          f"artifacts in {scratch}", flush=True)
    atheris.Setup(args, target.test_one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
