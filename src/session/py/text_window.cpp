/*
 * Tells whether a phrase occurs in the text of one poll, which is held as a list of pieces. If
 * every piece is stored with one byte per code point, a text phrase is searched in a flat byte
 * copy with the GIL released; other cases use a joined Python text. Both forms are built on first
 * need and kept for the phrases that follow.
 */
#include "py/text_window.hpp"

#include <string>
#include <utility>

#include "edge/checked.hpp"
#include "edge/gil.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

TextWindow::TextWindow(std::vector<nb::object> pieces) : valid_(true), pieces_(std::move(pieces)) {
    one_byte_ = true;
    for (const nb::object& p : pieces_) {
        edge::checked_status(PyUnicode_READY(p.ptr()));
        if (PyUnicode_KIND(p.ptr()) != PyUnicode_1BYTE_KIND) one_byte_ = false;
    }
}

bool TextWindow::contains(nb::handle phrase) {
    if (!one_byte_ || !PyUnicode_Check(phrase.ptr())) return edge::contains(joined(), phrase);
    edge::checked_status(PyUnicode_READY(phrase.ptr()));
    // A code point above 255 cannot occur in text of one byte per code point.
    if (PyUnicode_KIND(phrase.ptr()) != PyUnicode_1BYTE_KIND) return PyUnicode_GET_LENGTH(phrase.ptr()) == 0;
    // The needle is copied and the spans are collected while the GIL is still held, because Python
    // objects must not be used through the API after the release below.
    const std::string needle(static_cast<const char*>(PyUnicode_DATA(phrase.ptr())),
                             static_cast<std::size_t>(PyUnicode_GET_LENGTH(phrase.ptr())));
    std::vector<std::pair<const void*, std::size_t>> spans;
    if (!flat_ready_) {
        spans.reserve(pieces_.size());
        for (const nb::object& p : pieces_)
            spans.emplace_back(PyUnicode_DATA(p.ptr()),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(p.ptr())));
    }
    // The pieces are immutable texts this object holds references to.
    edge::GilRelease unlocked;
    if (!flat_ready_) {
        flat_.clear();
        for (const auto& [data, size] : spans) flat_.append(data, size);
        // Set last: if copying throws, the next call clears the partial text and starts again.
        flat_ready_ = true;
    }
    return flat_.contains(needle);
}

nb::object TextWindow::joined() {
    if (joined_.is_valid()) return joined_;
    if (pieces_.size() == 1) {
        joined_ = pieces_[0];
    } else {
        nb::object list = edge::checked(PyList_New(static_cast<Py_ssize_t>(pieces_.size())));
        for (std::size_t i = 0; i < pieces_.size(); ++i)
            PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), pieces_[i].inc_ref().ptr());
        joined_ = edge::checked(PyUnicode_Join(names().empty, list.ptr()));
    }
    return joined_;
}

}  // namespace orlith::session::py
