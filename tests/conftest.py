"""The reference host stands in for the host application's own packages."""
import os
import pathlib
import sys

HOST = pathlib.Path(__file__).resolve().parents[1] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

if os.environ.get("ORLITH_SANITIZED"):
    # The sanitizer runtime is preloaded into this interpreter only; the shells the sessions start are
    # the system's own, uninstrumented programs and must not inherit it.
    # A test that starts a Python of its own gives it back (ORLITH_SANITIZER_PRELOAD).
    os.environ["ORLITH_SANITIZER_PRELOAD"] = os.environ.pop("LD_PRELOAD", "")


# Figures that bounded checks measure (memory, threads), printed at the end of the run beside their bounds.
FIGURES = []


def pytest_terminal_summary(terminalreporter):
    if FIGURES:
        terminalreporter.section("measured figures")
        for line in FIGURES:
            terminalreporter.write_line(line)
