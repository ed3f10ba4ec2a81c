"""Reads the logs of a sanitizer run and fails on any report that concerns our modules.

Every AddressSanitizer or UndefinedBehaviorSanitizer error fails (those runs also abort at once).
LeakSanitizer reports every block nobody can reach at exit; the interpreter and the platform's own
extensions leave some by design, so a leak fails only when a frame of its allocation stack lies in
our modules (their shared objects, their sources, or the nanobind runtime linked into them).
"""
import pathlib
import re
import sys

OURS = re.compile(
    r"orlith::|nanobind::|/src/(analytics|session|edge)/|nanobind/src/"
    r"|passrate_api\.cpython|/orlith/session/bash\.cpython|\bbash\.cpython-"
)
# Anything but the leak summary is an error report (including the runtime's own CHECK failures).
ERROR = re.compile(r"AddressSanitizer: (?!\d+ byte\(s\) leaked)|runtime error:|UndefinedBehaviorSanitizer")
RECORD = re.compile(r"^(Direct|Indirect) leak of (\d+) byte\(s\) in (\d+) object\(s\)", re.M)


def leaks(text):
    """(header, stack) per leak record of one LeakSanitizer report."""
    marks = list(RECORD.finditer(text))
    for i, m in enumerate(marks):
        end = marks[i + 1].start() if i + 1 < len(marks) else len(text)
        yield m, text[m.start():end]


def main(folder):
    failed = False
    other = other_bytes = 0
    files = sorted(pathlib.Path(folder).glob("*san.*"))
    for path in files:
        text = path.read_text(errors="replace")
        if ERROR.search(text):
            failed = True
            print(f"== sanitizer report in {path.name}\n{text}", file=sys.stderr)
            continue
        for m, record in leaks(text):
            if OURS.search(record):
                failed = True
                print(f"== leak through our modules ({path.name})\n{record}", file=sys.stderr)
            else:
                other += 1
                other_bytes += int(m.group(2))
    print(f"sanitizer logs: {len(files)} file(s); {'FAILED' if failed else 'no report of our modules'}; "
          f"{other} leak record(s) of the interpreter and platform, {other_bytes} bytes, not ours")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
