/*
 * Measures text fields against the core bounds and turns a refusal, thrown as a C++ exception from
 * any depth of a handler, into the 400 envelope.
 */
#include "py/request/bounds.hpp"

#include "core/field_bounds.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/request/envelope.hpp"

namespace orlith::analytics::py {

void check_field_bounds(nb::handle value) {
    PyObject* text = value.ptr();
    if (!PyUnicode_Check(text)) return;
    edge::checked_status(PyUnicode_READY(text));
    // The length first: a long text is refused without reading it.
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    if (n > core::kMaxFieldChars) throw FieldRefused();
    const void* data = PyUnicode_DATA(text);
    bool within = true;
    // The runtime stores a text with 1, 2 or 4 bytes per character, and the buffer must be read at
    // that width; the default case is the 4-byte one.
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            within = core::within_field_bounds(static_cast<const Py_UCS1*>(data), n);
            break;
        case PyUnicode_2BYTE_KIND:
            within = core::within_field_bounds(static_cast<const Py_UCS2*>(data), n);
            break;
        default:
            within = core::within_field_bounds(static_cast<const Py_UCS4*>(data), n);
            break;
    }
    if (!within) throw FieldRefused();
}

nb::object refusing_bounds(nb::object (*handler)()) {
    const double start = edge::wall_clock();
    // Only FieldRefused is answered here; other exceptions pass on to the caller.
    try {
        return handler();
    } catch (const FieldRefused&) {
        return err_answer("DATA_VISUAL_PARAM_ERROR", start, 400);
    }
}

}  // namespace orlith::analytics::py
