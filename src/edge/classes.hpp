// Classes made with the runtime's type(), so they behave as plain classes of the host (subclassing,
// attributes, pickling of names) while their methods are C++.
#pragma once

#include <nanobind/nanobind.h>

#include "edge/checked.hpp"

namespace orlith::edge {

namespace nb = nanobind;

// type(name, bases, namespace) with __module__ set to `module`'s name.
inline nb::object make_class(const char* name, nb::handle bases, nb::handle ns, nb::handle module) {
    nb::object module_name = getattr(module, "__name__");
    checked_status(PyDict_SetItemString(ns.ptr(), "__module__", module_name.ptr()));
    nb::object type_name = checked(PyUnicode_FromString(name));
    checked_status(PyDict_SetItemString(ns.ptr(), "__qualname__", type_name.ptr()));
    return call(nb::handle(reinterpret_cast<PyObject*>(&PyType_Type)), type_name, bases, ns);
}

}  // namespace orlith::edge
