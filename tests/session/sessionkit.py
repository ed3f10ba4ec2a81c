"""Shared helpers of the session tests."""
import collections
import re
import threading
import time

import pytest

from orlith.session.bash import Bash

PREFIX = re.compile(r"\d\d:\d\d:\d\d\.\d\d\d\|")


def wait_for(predicate, timeout=3.0, interval=0.005):
    """Polls `predicate` until it is true; fails the test on a hang."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            pytest.fail(f"condition not met within {timeout} s")
        time.sleep(interval)


class RecordingLogger:
    def __init__(self):
        self.calls = []

    def info(self, msg):
        self.calls.append(msg)


class Scripted(Bash):
    """A session without a child: its reader is fed from a script.

    Entries are chunks (texts) or callables run between reads. Call
    `play()` to drive `read_thread` on the calling thread until the script
    is used up.
    """

    def open(self):
        pass

    def feed(self, script):
        self._script = list(script)

    def read(self):
        while self._script:
            entry = self._script.pop(0)
            if callable(entry):
                entry(self)
                continue
            return entry
        self._stop_event.set()
        return ""

    def play(self, script=()):
        self.feed(script)
        self._stop_event.clear()
        self.read_thread()


def normalize(text):
    return PREFIX.sub("<T>", text)


def run_command(s, command, until, timeout=5.0):
    """Writes `command` and waits until `until` shows up in the buffer."""
    s.write(command)
    wait_for(lambda: until in s._get_buf(), timeout)
    return s._get_buf()


class LoopbackTerminal:
    """Stands in for the process object of a Loopback session: echoes each
    command and queues the session's scripted answer to it."""

    def __init__(self, session):
        self.session = session
        self.writes = []

    def write(self, text):
        self.writes.append(text)
        incoming = self.session._incoming
        if text:
            incoming.append(text)
        for entry in self.session.answer(text):
            if isinstance(entry, tuple):
                delay, chunk = entry
                timer = threading.Timer(delay, incoming.append, (chunk,))
                timer.daemon = True
                timer.start()
            else:
                incoming.append(entry)

    def terminate(self):
        pass

    def close(self, force=False):
        pass


class Loopback(Bash):
    """An open session whose terminal answers from a script: `answer(cmd)`
    returns the chunks (or (delay, chunk) pairs) printed after the echo.
    The module's own reader thread collects them, so `buf` holds exactly
    the answer."""

    def answer(self, cmd):
        return []

    def open(self):
        if self._status == "open":
            return
        self._incoming = collections.deque()
        self.pty = LoopbackTerminal(self)
        self._status = "open"
        self._stop_event.clear()
        self.thread = threading.Thread(target=self.read_thread, name=self._name, daemon=True)
        self.thread.start()

    def read(self):
        try:
            return self._incoming.popleft()
        except IndexError:
            return ""


def replying(*chunks):
    """A Loopback session that answers every command with `chunks`."""
    s = Loopback("loop")
    s.answer = lambda cmd: list(chunks)
    return s


def stamp(data, end_with_n, prefix):
    """The stamping rules written out plainly: `data` with `prefix` before the first character of each
    line, the first one too when `end_with_n` (the previous chunk ended a line)."""
    out, need, i = [], end_with_n, 0
    while i < len(data):
        c = data[i]
        if c == "\x1b":
            if need:
                out.append(prefix)
                need = False
            out.append(c)
            i += 1
            while i < len(data):
                d = data[i]
                out.append(d)
                i += 1
                if d in ("\x07", "\\") or 64 <= ord(d) <= 126:
                    break
            continue
        if need:
            out.append(prefix)
            need = False
        out.append(c)
        if c == "\n":
            need = True
        elif c == "\r":
            if i + 1 < len(data) and data[i + 1] == "\n":
                i += 1
                out.append("\n")
            need = True
        else:
            need = False
        i += 1
    return "".join(out)


CANCEL = "\x18\x1a"  # CAN and SUB end a sequence and are dropped with it


def terminal_text(data):
    """What run makes of terminal output, written out plainly: every escape sequence dropped (CSI to its
    final byte; OSC, DCS, SOS, PM and APC strings to BEL or ST, or to the first control character, which
    stays; ESC with intermediates and a final byte; an ESC that starts none goes alone), then CR LF
    turned back into LF."""
    out, i = [], 0
    while i < len(data):
        if data[i] == "\x1b":
            i = _after_sequence(data, i)
        else:
            out.append(data[i])
            i += 1
    return "".join(out).replace("\r\n", "\n")


def _after_sequence(data, i):
    """Where the text goes on after the sequence that the ESC at `i` starts (at an ESC that starts the
    next one, or a character that cut it short and is text again)."""
    n, j = len(data), i + 1
    if j == n:
        return n
    kind = data[j]
    if kind == "[":
        j += 1
        while j < n:
            d = data[j]
            if "\x40" <= d <= "\x7e" or d in CANCEL:
                return j + 1
            if not " " <= d <= "\x3f":
                return j
            j += 1
        return n
    if kind in "]PX^_":
        j += 1
        while j < n:
            d = data[j]
            if d == "\x07" or d in CANCEL:
                return j + 1
            if d == "\x1b":
                return j + 2 if j + 1 < n and data[j + 1] == "\\" else j
            if d < " ":
                return j
            j += 1
        return n
    if " " <= kind <= "\x2f":
        j += 1
        while j < n:
            d = data[j]
            if "\x30" <= d <= "\x7e" or d in CANCEL:
                return j + 1
            if not " " <= d <= "\x2f":
                return j
            j += 1
        return n
    if "\x30" <= kind <= "\x7e":
        return j + 1
    return j  # no sequence: ESC alone (another ESC starts the next one)


class MarkedLoopback(Loopback):
    """A Loopback session that answers run's line as the shell would: the start mark, `text`, and the
    status mark with `status`, the marks' number computed from the factors on the line; the whole answer
    arrives in chunks cut at `cuts` (positions, taken modulo its length), marks included."""

    text = ""
    status = 0
    cuts = ()

    def answer(self, cmd):
        factors = re.search(r"\$\(\((\d+)\*(\d+)\)\)", cmd)
        if not factors:
            return []
        mark = int(factors[1]) * int(factors[2])
        whole = f"\x1b]133;C;orlith={mark}\x07{self.text}\x1b]133;D;{self.status};orlith={mark}\x07"
        points = sorted({c % (len(whole) + 1) for c in self.cuts} | {0, len(whole)})
        return [whole[a:b] for a, b in zip(points, points[1:]) if b > a]
