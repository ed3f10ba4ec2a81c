"""Properties of the stamped log and of the phrase search across arbitrary chunk boundaries."""
import threading
import time

from hypothesis import given, settings
from hypothesis import strategies as st

from .sessionkit import PREFIX, Loopback, MarkedLoopback, RecordingLogger, Scripted, stamp, terminal_text, wait_for

ESC, BEL, CR, LF = "\x1b", "\x07", "\r", "\n"
MARK = "\x00P\x00"  # stands for a time prefix; the texts below never hold NUL

# Line ends, escape starts and their terminators, wide characters; no "|", so no text looks like a prefix.
ALPHABET = st.sampled_from(["a", "b", " ", "0", ":", CR, LF, ESC, BEL, "[", "]", "(", "B", "\\", ";", "m", "@", "~",
                            "é", "€", "😀"])
TEXTS = st.lists(ALPHABET, min_size=1, max_size=60).map("".join)


def split(text, cuts):
    points = sorted({c % (len(text) + 1) for c in cuts} | {0, len(text)})
    return [text[a:b] for a, b in zip(points, points[1:]) if b > a]


@settings(max_examples=300, deadline=None)
@given(text=TEXTS, cuts=st.lists(st.integers(0, 10**6), max_size=8))
def test_stamped_log_matches_the_plain_rules_for_any_chunking(text, cuts):
    chunks = split(text, cuts)
    s = Scripted("props")
    logger = RecordingLogger()
    s.set_logger(logger)
    s.play(chunks)
    want, end = [], False
    for c in chunks:
        want.append(stamp(c, end, MARK))
        end = c[-1] in (CR, LF)
    got = [PREFIX.sub(MARK, m) for m in logger.calls]
    assert got == want
    # Every character is logged once, in order, and the buffer holds the chunks as they came.
    assert "".join(got).replace(MARK, "") == text
    assert s._get_buf() == text


class Paced(Loopback):
    """Prints `chunks` after the echo, one by one with a pause between them, from one feeder thread."""

    chunks = ()
    pause = 0.004

    def answer(self, cmd):
        def feed():
            for c in self.chunks:
                time.sleep(self.pause)
                self._incoming.append(c)
        threading.Thread(target=feed, daemon=True).start()
        return []


PHRASE_TEXT = st.text(alphabet="abc\n", min_size=0, max_size=24)


@settings(max_examples=40, deadline=None)
@given(text=PHRASE_TEXT, phrase=st.text(alphabet="abc", min_size=1, max_size=4),
       cuts=st.lists(st.integers(0, 10**6), max_size=6))
def test_single_phrase_is_found_across_any_chunk_boundaries(text, phrase, cuts):
    s = Paced("paced")
    s.chunks = split(text, cuts)
    try:
        if phrase in text:
            assert s.send("cmd\n", phrase, timeout=3) == phrase
            assert s.phrase == phrase
        else:
            try:
                s.send("cmd\n", phrase, timeout=0.15)
            except Exception as e:
                assert type(e) is Exception
                assert str(e) == f"Did not received '{phrase}' within [0.15]s, buf tails [{text[-30:]}]"
            else:
                raise AssertionError("found a phrase that was never printed")
        # Nothing is lost or doubled while send polls (the feeder may still be printing).
        wait_for(lambda: s.buf == text)
    finally:
        s.close()


@settings(max_examples=25, deadline=None)
@given(parts=st.lists(st.text(alphabet="xyz", min_size=1, max_size=3), min_size=1, max_size=3, unique=True),
       cuts=st.lists(st.integers(0, 10**6), max_size=6))
def test_all_of_phrases_printed_piecewise_are_all_found(parts, cuts):
    text = "-".join(parts) + "\n"
    s = Paced("paced")
    s.chunks = split(text, cuts)
    try:
        assert s.send("cmd\n", tuple(parts), timeout=3) is True
    finally:
        s.close()


# Text with sequences in it: each one a start, some body and a terminator, any of which may be cut or
# wrong; between them plain text with line ends, controls and wide characters.
PLAIN = st.text(alphabet=["a", " ", ";", "[", "]", "\\", CR, LF, "\t", BEL, "\x7f", "é", "€", "😀"], max_size=6)
SEQUENCE = st.tuples(
    st.sampled_from([ESC, ESC + "[", ESC + "]", ESC + "P", ESC + "_", ESC + "(", ESC + " ", ESC + ESC]),
    st.text(alphabet=["0", "1", ";", "?", " ", "!", "a", "é", CR, LF, "\t"], max_size=4),
    st.sampled_from(["", "m", "B", "@", "~", BEL, ESC + "\\", ESC, "\x18", "\x1a", "\x7f", CR + LF]),
).map("".join)
TERMINAL = st.lists(st.one_of(PLAIN, SEQUENCE), max_size=8).map("".join)


@settings(max_examples=200, deadline=None)
@given(text=TERMINAL, cuts=st.lists(st.integers(0, 10**6), max_size=12), status=st.integers(0, 255))
def test_run_output_matches_the_plain_rules_for_any_chunking(text, cuts, status):
    # the cuts fall anywhere in the answer, inside the marks too
    s = MarkedLoopback("marked")
    s.text, s.status, s.cuts = text, status, cuts
    try:
        r = s.run("cmd", timeout=3)
    finally:
        s.close()
    assert (r.returncode, r.output) == (status, terminal_text(text))
