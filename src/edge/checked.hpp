// Checked calls into the runtime's C API. Each returns a value or throws nb::python_error with the
// runtime's pending exception, so no caller can drop an error or use a null.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string_view>

namespace orlith::edge {

namespace nb = nanobind;

// Owns a new reference, or throws the pending exception when there is none.
inline nb::object checked(PyObject* o) {
    if (!o) throw nb::python_error();
    return nb::steal(o);
}

// Throws the pending exception when a C API call signalled one with -1.
inline int checked_status(int r) {
    if (r < 0) throw nb::python_error();
    return r;
}

// Throws when a call that signals only through the error indicator left one set.
inline void check_pending() {
    if (PyErr_Occurred()) throw nb::python_error();
}

// bool(o). PyObject_IsTrue answers -1 on error, and `!(-1)` is false: never test it inline.
inline bool truth(nb::handle o) { return checked_status(PyObject_IsTrue(o.ptr())) != 0; }

// a <op> b with the runtime's comparison (Py_EQ, Py_LT, ...), as a bool.
inline bool compare(nb::handle a, nb::handle b, int op) {
    return checked_status(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) != 0;
}
inline bool equal(nb::handle a, nb::handle b) { return compare(a, b, Py_EQ); }

// a <op> b as the runtime's object (for comparisons that build expressions, such as ORM columns).
inline nb::object compare_object(nb::handle a, nb::handle b, int op) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

inline nb::object getattr(nb::handle o, PyObject* name) { return checked(PyObject_GetAttr(o.ptr(), name)); }
inline nb::object getattr(nb::handle o, const char* name) {
    return checked(PyObject_GetAttrString(o.ptr(), name));
}
inline void setattr(nb::handle o, PyObject* name, nb::handle value) {
    checked_status(PyObject_SetAttr(o.ptr(), name, value.ptr()));
}
inline void setattr(nb::handle o, const char* name, nb::handle value) {
    checked_status(PyObject_SetAttrString(o.ptr(), name, value.ptr()));
}

inline nb::object call(nb::handle fn) { return checked(PyObject_CallNoArgs(fn.ptr())); }
inline nb::object call(nb::handle fn, nb::handle arg) { return checked(PyObject_CallOneArg(fn.ptr(), arg.ptr())); }
template <class... Args>
nb::object call(nb::handle fn, nb::handle a, nb::handle b, Args... rest) {
    PyObject* args[] = {a.ptr(), b.ptr(), nb::handle(rest).ptr()...};
    return checked(PyObject_Vectorcall(fn.ptr(), args, sizeof...(Args) + 2, nullptr));
}
inline nb::object call_method(nb::handle o, PyObject* name) {
    return checked(PyObject_CallMethodNoArgs(o.ptr(), name));
}
inline nb::object call_method(nb::handle o, PyObject* name, nb::handle arg) {
    return checked(PyObject_CallMethodOneArg(o.ptr(), name, arg.ptr()));
}

// isinstance(o, cls)
inline bool isinstance(nb::handle o, nb::handle cls) {
    return checked_status(PyObject_IsInstance(o.ptr(), cls.ptr())) != 0;
}

// key in o
inline bool contains(nb::handle o, nb::handle key) {
    return checked_status(PySequence_Contains(o.ptr(), key.ptr())) != 0;
}

// o[key]
inline nb::object getitem(nb::handle o, nb::handle key) { return checked(PyObject_GetItem(o.ptr(), key.ptr())); }
// o[i] of a sequence
inline nb::object getitem(nb::handle o, Py_ssize_t i) { return checked(PySequence_GetItem(o.ptr(), i)); }
inline void setitem(nb::handle o, nb::handle key, nb::handle value) {
    checked_status(PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()));
}

inline Py_ssize_t length(nb::handle o) {
    const Py_ssize_t n = PyObject_Length(o.ptr());
    if (n < 0) throw nb::python_error();
    return n;
}

inline Py_hash_t hash(nb::handle o) {
    const Py_hash_t h = PyObject_Hash(o.ptr());
    if (h == -1) throw nb::python_error();
    return h;
}

inline nb::object str(nb::handle o) { return checked(PyObject_Str(o.ptr())); }
inline nb::object repr(nb::handle o) { return checked(PyObject_Repr(o.ptr())); }

// next(it): the next item, or an unset object at the end (StopIteration is consumed, other errors thrown).
inline nb::object next(nb::handle it) {
    PyObject* item = PyIter_Next(it.ptr());
    if (!item) check_pending();
    return nb::steal(item);
}

// The UTF-8 text of a str, valid while the str lives; a non-str or a lone surrogate throws the runtime's error.
inline std::string_view utf8(nb::handle o) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(o.ptr(), &n);
    if (!p) throw nb::python_error();
    return std::string_view(p, static_cast<size_t>(n));
}

inline nb::object import(const char* module) { return checked(PyImport_ImportModule(module)); }

// int(o) as a C long; an overflow or a non-integer throws the runtime's error.
inline long as_long(nb::handle o) {
    const long v = PyLong_AsLong(o.ptr());
    if (v == -1) check_pending();
    return v;
}

}  // namespace orlith::edge
