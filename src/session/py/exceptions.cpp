#include "py/exceptions.hpp"

#include "edge/checked.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

nb::object join_text(std::initializer_list<nb::handle> parts) {
    nb::object list = edge::checked(PyList_New(0));
    for (nb::handle p : parts) edge::append(list, edge::str(p));
    return edge::checked(PyUnicode_Join(names().empty, list.ptr()));
}

void raise_exception(nb::handle message, nb::handle context) {
    nb::object exc = edge::call(nb::handle(PyExc_Exception), message);
    if (context.is_valid() && context.ptr() != exc.ptr())
        PyException_SetContext(exc.ptr(), context.inc_ref().ptr());
    // Restore, not SetObject: that would chain to whatever exception the host happens to be handling and
    // override the context set above.
    PyErr_Restore(nb::handle(PyExc_Exception).inc_ref().ptr(), exc.release().ptr(), nullptr);
    throw nb::python_error();
}

void raise_exception(const char* message) {
    raise_exception(edge::checked(PyUnicode_FromString(message)));
}

void chain(const nb::python_error& error, nb::handle context) {
    PyObject* value = error.value().ptr();
    if (!value || !context.is_valid() || value == context.ptr()) return;
    // A new reference or null, never an error.
    nb::object existing = nb::steal(PyException_GetContext(value));
    if (existing.is_valid()) return;
    PyException_SetContext(value, context.inc_ref().ptr());
}

}  // namespace orlith::session::py
