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
    int kind;
    const void* data;
    std::size_t length;
};

std::vector<Span> spans_of(const std::vector<nb::object>& pieces) {
    std::vector<Span> out;
    out.reserve(pieces.size());
    for (const nb::object& p : pieces) {
        edge::checked_status(PyUnicode_READY(p.ptr()));
        out.push_back({static_cast<int>(PyUnicode_KIND(p.ptr())), PyUnicode_DATA(p.ptr()),
                       static_cast<std::size_t>(PyUnicode_GET_LENGTH(p.ptr()))});
    }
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
            for (std::size_t i = 0; i < n; ++i) *out++ = static_cast<Out>(p[i]);
        }
    }
    void put(char32_t c) { *out++ = static_cast<Out>(c); }
};

template <class Sink>
void clean_into(const std::vector<Span>& spans, Sink& sink) {
    core::TerminalText text;
    for (const Span& s : spans)
        each_kind(s, [&](const auto* data, std::size_t n) { text.feed(data, n, sink); });
    text.finish(sink);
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

void append_marks_view(const std::vector<nb::object>& pieces, std::string& out) {
    const std::vector<Span> spans = spans_of(pieces);
    edge::GilRelease unlocked;
    for (const Span& s : spans) {
        each_kind(s, [&](const auto* data, std::size_t n) {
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
}

}  // namespace orlith::session::py
