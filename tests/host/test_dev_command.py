"""./dev answers --help at once and sets nothing up."""
import os
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def bare(tmp_path):
    """An environment where any set-up shows: apt-get, pkg-config and pip leave a mark, and the venv
    is a folder that does not exist yet."""
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    mark = tmp_path / "set-up ran"
    for tool in ("apt-get", "pkg-config", "pip", "pip3"):
        (bin_dir / tool).write_text(f"#!/bin/sh\necho {tool} >> '{mark}'\nexit 1\n")
        (bin_dir / tool).chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", ORLITH_VENV=str(tmp_path / "venv"))
    return env, mark, tmp_path / "venv"


def _dev(env, *args):
    return subprocess.run([str(ROOT / "dev"), *args], env=env, capture_output=True, text=True, timeout=20)


@pytest.mark.parametrize("args, shows", [
    (["--help"], "./dev demo"),
    (["-h"], "./dev bench NAME"),
    (["help"], "./dev sanitize"),
    (["demo", "--help"], "--no-live"),
    (["demo", "--port", "1", "-h"], "--end DATE"),
    (["test", "--help"], "pytest"),
    (["bench", "--help"], "dashboard/first_view"),
    (["bench", "host/live_line", "--help"], "live line"),
    (["setup", "--help"], "./dev setup"),
    (["sanitize", "--help"], "ASan"),
    (["fuzz", "-h"], "./dev fuzz"),
    (["format", "--help"], "clang-format"),
    (["vendor", "--help"], "npm"),
])
def test_help_prints_at_once_and_sets_up_nothing(bare, args, shows):
    env, mark, venv = bare
    done = _dev(env, *args)
    assert done.returncode == 0, done.stderr
    assert shows in done.stdout
    assert not mark.exists() and not venv.exists()


@pytest.mark.parametrize("args, says", [
    (["nothing"], "./dev: no command nothing"),
    (["bench", "no/such"], "./dev bench: no benchmark named no/such"),
])
def test_an_unknown_name_is_one_line_and_the_usage(bare, args, says):
    env, mark, venv = bare
    done = _dev(env, *args)
    assert done.returncode == 2
    assert done.stderr.strip() == says
    assert "./dev" in done.stdout and not mark.exists() and not venv.exists()
