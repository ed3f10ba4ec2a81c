// The module's classes are held by weak references, so that a class and the functions in its dict go
// with the module; this takes a strong one back.
#pragma once

#include <nanobind/nanobind.h>

#include "edge/checked.hpp"

namespace orlith::session::py {

namespace nb = nanobind;

// The class `ref` points to; raises RuntimeError "<name> is gone" when it has been released.
inline nb::object strong_class(PyObject* ref, const char* name) {
    nb::object cls;
    if (ref) {
#if PY_VERSION_HEX >= 0x030D0000
        PyObject* strong = nullptr;
        edge::checked_status(PyWeakref_GetRef(ref, &strong));
        cls = nb::steal(strong);
#else
        PyObject* target = PyWeakref_GetObject(ref);  // borrowed; null only with an error
        if (!target) throw nb::python_error();
        cls = nb::borrow(target);
#endif
    }
    if (!cls.is_valid() || cls.is_none()) {
        PyErr_Format(PyExc_RuntimeError, "%s is gone", name);
        throw nb::python_error();
    }
    return cls;
}

}  // namespace orlith::session::py
