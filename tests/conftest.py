"""The reference host stands in for the host application's own packages."""
import os
import pathlib
import shutil
import sys
import tempfile

import pytest

HOST = pathlib.Path(__file__).resolve().parents[1] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))

if os.environ.get("ORLITH_SANITIZED"):
    # The sanitizer runtime is preloaded into this interpreter only; the shells the sessions start are
    # the system's own, uninstrumented programs and must not inherit it.
    # A test that starts a Python of its own gives it back (ORLITH_SANITIZER_PRELOAD).
    os.environ["ORLITH_SANITIZER_PRELOAD"] = os.environ.pop("LD_PRELOAD", "")


@pytest.hookimpl(optionalhook=True)
def pytest_xdist_setupnodes(config, specs):
    # The workers of a parallel run are interpreters of their own: they need the runtime preloaded too.
    if os.environ.get("ORLITH_SANITIZED") and os.environ.get("ORLITH_SANITIZER_PRELOAD"):
        os.environ["LD_PRELOAD"] = os.environ["ORLITH_SANITIZER_PRELOAD"]


# Figures that bounded checks measure (memory, threads), printed at the end of the run beside their bounds.
# In a parallel run each worker leaves its own in a file, which the controller prints with the rest.
FIGURES = []
_FIGURES_DIR = "ORLITH_FIGURES_DIR"


def pytest_configure(config):
    if not hasattr(config, "workerinput") and _FIGURES_DIR not in os.environ:
        os.environ[_FIGURES_DIR] = tempfile.mkdtemp(prefix="orlith-figures-")
        config._orlith_figures_dir = os.environ[_FIGURES_DIR]


def pytest_sessionfinish(session):
    worker = getattr(session.config, "workerinput", None)
    if worker is not None and FIGURES and os.environ.get(_FIGURES_DIR):
        path = pathlib.Path(os.environ[_FIGURES_DIR]) / f"{worker['workerid']}.txt"
        path.write_text("".join(line + "\n" for line in FIGURES))


def pytest_terminal_summary(terminalreporter, config):
    lines = list(FIGURES)
    own = getattr(config, "_orlith_figures_dir", None)
    if own:
        for path in sorted(pathlib.Path(own).glob("*.txt")):
            lines += path.read_text().splitlines()
        shutil.rmtree(own, ignore_errors=True)
    if lines:
        terminalreporter.section("measured figures")
        for line in lines:
            terminalreporter.write_line(line)
