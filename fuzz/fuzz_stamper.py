"""The reader's time stamping of logged chunks against the plain rules, for any chunking.

Input: UTF-8 text; NUL bytes mark chunk boundaries (the chunks are fed to the session's reader loop).
"""
import io
import re
import sys

import atheris

PREFIX = re.compile(r"\d\d:\d\d:\d\d\.\d\d\d\|")
MARK = "\x00"
Session = stamp = None


def setup():
    global Session, stamp
    from orlith.session.bash import Bash
    from tests.session.sessionkit import stamp as plain_stamp

    # The native loop is not instrumented; the plain rules have the same branches and guide the fuzzer.
    stamp = atheris.instrument_func(plain_stamp)

    class Fed(Bash):
        """No child: the reader loop is fed the chunks and stops when they are used up."""

        def open(self):
            pass

        def read(self):
            if self._chunks:
                return self._chunks.pop(0)
            self._stop_event.set()
            return ""

    Session = Fed


class Logger:
    def __init__(self):
        self.calls = []

    def info(self, msg):
        self.calls.append(msg)


def test_one_input(data):
    text = data.decode("utf-8", "replace")
    chunks = [c for c in text.split("\x00") if c]
    if not chunks:
        return
    s = Session("fuzz", output=True)
    logger = Logger()
    s.set_logger(logger)
    s._chunks = list(chunks)
    out, saved = io.StringIO(), sys.stdout
    sys.stdout = out
    try:
        s.read_thread()
    finally:
        sys.stdout = saved
    want, end = [], False
    for c in chunks:
        want.append(stamp(c, end, MARK))
        end = c[-1] in "\r\n"
    assert len(logger.calls) == len(chunks)
    for c, w, m in zip(chunks, want, logger.calls):
        # The plain rules with a stand-in mark where a prefix goes; the real prefix carries the clock,
        # so it is matched as a pattern. The shell's own prefix-shaped text then only matches itself.
        shape = PREFIX.pattern.join(re.escape(piece) for piece in w.split(MARK))
        assert re.fullmatch(shape, m, re.S), (c, m)
    assert out.getvalue() == "".join(logger.calls) + "threading is done\n"
    assert s._get_buf() == "".join(chunks)
