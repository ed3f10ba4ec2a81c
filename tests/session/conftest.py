import os

import pytest

from orlith.session.bash import Bash
from .sessionkit import Scripted


@pytest.fixture(autouse=True)
def plain_home(tmp_path_factory, monkeypatch):
    # The shells start without this machine's own ~/.bashrc. One that runs a tool at start-up (a version
    # manager's rehash, say) slows every start, and a shell killed during that tool's run can leave it
    # locked, so that each later shell waits for the lock.
    home = tmp_path_factory.getbasetemp() / "home"
    home.mkdir(exist_ok=True)
    monkeypatch.setenv("HOME", str(home))


@pytest.fixture(autouse=True)
def restore_cwd():
    # Opening a session moves the whole process to the home directory.
    cwd = os.getcwd()
    yield
    os.chdir(cwd)


@pytest.fixture
def session():
    s = Bash("t")
    assert s.status == "open"
    yield s
    s.close()


@pytest.fixture
def scripted():
    return Scripted("scripted")
