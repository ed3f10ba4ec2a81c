/*
 * Cleans terminal text held in Python strings and searches it for ASCII marks, with the GIL
 * released during the long scans. Each entry point first turns the strings into raw spans while it
 * holds the GIL, then works on those spans alone, so the caller must keep the strings alive until
 * it returns. Cleaning feeds the same spans through the same filter twice, first into a sink that
 * measures and then into one that writes, because a Python string needs its length and character
 * width fixed at creation. The search reports positions in code points of the whole text, even
 * when a mark is split over several pieces.
 */
#include "py/run_output.hpp"

#include <algorithm>
#include <cstring>

#include "core/terminal_text.hpp"
#include "edge/checked.hpp"
#include "edge/gil.hpp"

namespace orlith::session::py {

namespace {

// A piece's storage, taken with the GIL; the text object is kept alive by the caller.
struct Span {
    // Also the width of a code point in bytes (1, 2 or 4), which find_mark relies on to move
    // `data` forward.
    int kind;
    const void* data;
    std::size_t length;
};

Span span_of(nb::handle p) {
    edge::checked_status(PyUnicode_READY(p.ptr()));
    return {static_cast<int>(PyUnicode_KIND(p.ptr())), PyUnicode_DATA(p.ptr()),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(p.ptr()))};
}

std::vector<Span> spans_of(const std::vector<nb::object>& pieces) {
    std::vector<Span> out;
    out.reserve(pieces.size());
    for (const nb::object& p : pieces) out.push_back(span_of(p));
    return out;
}

template <class F>
void each_kind(const Span& s, F&& f) {
    switch (s.kind) {
        case PyUnicode_1BYTE_KIND:
            f(static_cast<const Py_UCS1*>(s.data), s.length);
            break;
        case PyUnicode_2BYTE_KIND:
            f(static_cast<const Py_UCS2*>(s.data), s.length);
            break;
        default:
            f(static_cast<const Py_UCS4*>(s.data), s.length);
    }
}

// First pass: the length and the widest code point of the cleaned text.
struct Measure {
    std::size_t length = 0;
    Py_UCS4 widest = 0;

    template <class In>
    void span(const In* p, std::size_t n) {
        length += n;
        if constexpr (sizeof(In) == 1) {
            // For one-byte text only the top bit matters, as it separates ASCII from Latin-1: a
            // single 0xe9 makes the result 0xff, plain letters leave 0x7f.
            unsigned char any = 0;
            for (std::size_t i = 0; i < n; ++i) any |= p[i];
            widest = std::max<Py_UCS4>(widest, any & 0x80 ? 0xff : 0x7f);
        } else {
            for (std::size_t i = 0; i < n; ++i) widest = std::max<Py_UCS4>(widest, p[i]);
        }
    }
    void put(char32_t c) {
        ++length;
        widest = std::max<Py_UCS4>(widest, c);
    }
};

// Second pass: the cleaned text into storage of the kind the first pass found.
template <class Out>
struct Write {
    Out* out;

    template <class In>
    void span(const In* p, std::size_t n) {
        if constexpr (sizeof(In) == sizeof(Out)) {
            std::memcpy(out, p, n * sizeof(Out));
            out += n;
        } else {
            // Narrowing loses nothing: the first pass has seen every code point that gets here, so
            // a two-byte piece whose kept text is all ASCII fits one-byte storage.
            for (std::size_t i = 0; i < n; ++i) *out++ = static_cast<Out>(p[i]);
        }
    }
    void put(char32_t c) { *out++ = static_cast<Out>(c); }
};

template <class Sink>
void clean_into(const std::vector<Span>& spans, Sink& sink) {
    // A new filter for each pass makes both start in the same state and emit the same text; the
    // storage is sized by that. Within a pass its state carries over from span to span.
    core::TerminalText text;
    for (const Span& s : spans)
        each_kind(s, [&](const auto* data, std::size_t n) { text.feed(data, n, sink); });
    text.finish(sink);
}

// A span's code points as bytes, those above 127 as 0x80 (which no mark holds).
void append_marks_view_of(const Span& s, std::string& out) {
    each_kind(s, [&](const auto* data, std::size_t n) {
        // One byte comes out per code point, so offsets in the view are code point offsets.
        // One-byte text is copied as it is: its characters from 0x80 up cannot match an ASCII mark
        // either.
        if constexpr (sizeof(*data) == 1) {
            out.append(reinterpret_cast<const char*>(data), n);
        } else {
            const std::size_t at = out.size();
            out.resize(at + n);
            for (std::size_t i = 0; i < n; ++i)
                out[at + i] = data[i] < 0x80 ? static_cast<char>(data[i]) : '\x80';
        }
    });
}

}  // namespace

nb::object clean_output(const std::vector<nb::object>& pieces) {
    const std::vector<Span> spans = spans_of(pieces);
    Measure measure;
    {
        edge::GilRelease unlocked;
        clean_into(spans, measure);
    }
    nb::object out = edge::checked(PyUnicode_New(static_cast<Py_ssize_t>(measure.length), measure.widest));
    void* data = PyUnicode_DATA(out.ptr());
    const int kind = PyUnicode_KIND(out.ptr());
    {
        // Nobody else sees the new text before it is returned.
        edge::GilRelease unlocked;
        if (kind == PyUnicode_1BYTE_KIND) {
            Write<Py_UCS1> w{static_cast<Py_UCS1*>(data)};
            clean_into(spans, w);
        } else if (kind == PyUnicode_2BYTE_KIND) {
            Write<Py_UCS2> w{static_cast<Py_UCS2*>(data)};
            clean_into(spans, w);
        } else {
            Write<Py_UCS4> w{static_cast<Py_UCS4*>(data)};
            clean_into(spans, w);
        }
    }
    return out;
}

std::optional<std::size_t> find_mark(const std::vector<nb::object>& parts, const core::PartIndex& index,
                                     std::size_t begin, std::size_t end, std::string_view mark) {
    // Also keeps `mark.size() - 1` and `end - 1` below from wrapping around.
    if (mark.empty() || end < begin + mark.size()) return std::nullopt;
    struct Piece {
        Span span;
        std::size_t at;  // code point of the span's start in the whole
    };
    std::vector<Piece> pieces;
    const auto first = index.locate(begin);
    // `end` is exclusive and may equal the total length, so the last code point inside the range
    // is located instead.
    const auto last = index.locate(end - 1);
    for (std::size_t part = first.part; part <= last.part; ++part) {
        Span s = span_of(parts[part]);
        const std::size_t from = part == first.part ? first.offset : 0;
        const std::size_t to = part == last.part ? last.offset + 1 : s.length;
        s.data = static_cast<const char*>(s.data) + from * static_cast<std::size_t>(s.kind);
        s.length = to - from;
        pieces.push_back({s, index.part_begin(part) + from});
    }

    edge::GilRelease unlocked;
    const std::size_t keep = mark.size() - 1;
    std::string carry, joint, wide;  // the last `keep` bytes before a piece, as bytes
    std::size_t carry_at = 0;
    for (const Piece& p : pieces) {
        const char* bytes = static_cast<const char*>(p.span.data);
        if (p.span.kind != PyUnicode_1BYTE_KIND) {
            wide.clear();
            append_marks_view_of(p.span, wide);
            bytes = wide.data();
        }
        const std::size_t n = p.span.length;
        // A mark that starts before this piece and ends in it.
        if (!carry.empty()) {
            // With the mark "abcd" and the pieces "xxab" and "cdyy", the carry is "xab" from
            // position 1, the joint is "xabcdy", and the hit at 1 gives 2. This comes before the
            // search of the piece itself, so that the earliest mark wins.
            joint.assign(carry).append(bytes, std::min(n, keep));
            const std::size_t k = joint.find(mark);
            if (k != std::string::npos && k < carry.size()) return carry_at + k;
        }
        if (const void* hit = memmem(bytes, n, mark.data(), mark.size()))
            return p.at + static_cast<std::size_t>(static_cast<const char*>(hit) - bytes);
        // The carry builds up over pieces shorter than `keep`, so a mark that arrives one
        // character at a time is still found.
        carry.append(bytes + (n > keep ? n - keep : 0), std::min(n, keep));
        if (carry.size() > keep) carry.erase(0, carry.size() - keep);
        carry_at = p.at + n - carry.size();
    }
    return std::nullopt;
}

void append_marks_view(const std::vector<nb::object>& pieces, std::string& out) {
    const std::vector<Span> spans = spans_of(pieces);
    edge::GilRelease unlocked;
    for (const Span& s : spans) append_marks_view_of(s, out);
}

}  // namespace orlith::session::py
