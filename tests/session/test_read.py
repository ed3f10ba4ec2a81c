"""read: drains what is readable now, never blocks, never raises."""
import os
import time

import pytest

from orlith.session.bash import Bash


class EndlessTerminal:
    """A process object whose descriptor is always readable."""

    def __init__(self, sizes, total):
        self.fd = os.open("/dev/zero", os.O_RDONLY)
        self.sizes = sizes
        self.left = total
        self.calls = 0

    def read(self, size):
        assert size == 65536
        n = min(self.sizes[self.calls % len(self.sizes)], self.left)
        self.calls += 1
        self.left -= n
        return "a" * n

    def close_fd(self):
        os.close(self.fd)


@pytest.mark.parametrize(
    "sizes, total, expected",
    [
        ([65536], 3_000_000, [1048576, 1048576, 902848, 0]),
        # the cap is tested after each read: it can be passed by one read
        ([65535, 1], 3_000_000, [1048576, 1048576, 902848, 0]),
        ([40000], 3_000_000, [1080000, 1080000, 840000, 0]),
        ([65536], 1048575, [1048575, 0]),
    ],
)
def test_read_cap_counts_code_points(scripted, sizes, total, expected):
    fake = EndlessTerminal(sizes, total)
    scripted.pty = fake
    try:
        got = [len(Bash.read(scripted)) for _ in expected]
    finally:
        fake.close_fd()
    assert got == expected
    assert all(n <= 1048575 + 65536 for n in got)


class Failing:
    def __init__(self, exc, before=()):
        self.fd = os.open("/dev/zero", os.O_RDONLY)
        self.before = list(before)
        self.exc = exc

    def read(self, size):
        if self.before:
            return self.before.pop(0)
        raise self.exc


@pytest.mark.parametrize(
    "pty, expected",
    [
        (None, ""),
        (Failing(EOFError("eof")), ""),
        (Failing(OSError(5, "EIO"), ["ab", "c"]), "abc"),
        (Failing(ValueError("closed file"), ["x"]), "x"),
    ],
)
def test_read_returns_what_it_had_on_failure(scripted, pty, expected):
    scripted.pty = pty
    assert Bash.read(scripted) == expected


def test_read_lets_interrupts_through(scripted):
    scripted.pty = Failing(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        Bash.read(scripted)


def test_read_on_closed_and_idle_sessions_returns_at_once(session):
    t = time.monotonic()
    assert session.read() == ""
    assert time.monotonic() - t < 0.05
    session.close()
    assert session.read() == ""


def test_host_read_and_reader_share_the_output_without_overlap(session):
    # 300000 euro signs (3 bytes each; the echoed command spells it in ASCII)
    # read partly by the host and partly by the reader thread: each byte is consumed once, the decoder never
    # loses or splits a character.
    host = []
    session.write("yes $'\\xe2\\x82\\xac' | head -n 300000; echo DO''NE\n")
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        host.append(session.read())
        if "DONE" in host[-1] or "DONE" in "".join(session._buf_parts[-2:]):
            break
    time.sleep(0.1)
    host.append(session.read())
    host_text = "".join(host)
    buf_text = session._get_buf()
    assert "DONE" in host_text + buf_text
    assert host_text.count("€") + buf_text.count("€") == 300000
    assert "\ufffd" not in host_text + buf_text
    assert host_text.count("€") > 0 and buf_text.count("€") > 0
