import os

import pytest

from orlith.session.bash import Bash
from .sessionkit import Scripted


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
