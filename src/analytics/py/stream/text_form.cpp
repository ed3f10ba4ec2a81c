/*
 * Tests for none, text and bytes first and leaves the rest to str(), whose failure is thrown.
 */
#include "py/stream/text_form.hpp"

#include "edge/checked.hpp"

namespace orlith::analytics::py {

nb::object text_form(nb::handle value) {
    if (value.is_none() || PyUnicode_Check(value.ptr())) return nb::borrow(value);
    if (PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()))
        return nb::borrow(value).attr("decode")("utf-8", "replace");
    return edge::str(value);
}

std::string text_form_utf8(nb::handle value) {
    if (PyUnicode_Check(value.ptr())) return std::string(edge::utf8(value));
    // The local keeps the text alive while its UTF-8 is copied out.
    nb::object text = text_form(value);
    return std::string(edge::utf8(text));
}

}  // namespace orlith::analytics::py
