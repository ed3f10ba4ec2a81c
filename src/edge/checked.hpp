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

// A pointer a C API call gave, or the pending exception when it gave none.
template <class T>
T* not_null(T* p) {
    if (!p) throw nb::python_error();
    return p;
}

// Raises `type(message)` (no arguments when message is null) as the runtime would.
[[noreturn]] inline void raise(PyObject* type, const char* message = nullptr) {
    if (message)
        PyErr_SetString(type, message);
    else
        PyErr_SetNone(type);
    throw nb::python_error();
}

// After a call failed: clears a pending exception of `type` (a case the caller handles); throws any other.
inline void clear_expected(PyObject* type) {
    if (!PyErr_ExceptionMatches(type)) throw nb::python_error();
    PyErr_Clear();
}

// bool(o). PyObject_IsTrue answers -1 on error, and `!(-1)` is false: never test it inline.
inline bool truth(nb::handle o) {
    return checked_status(PyObject_IsTrue(o.ptr())) != 0;
}

// a <op> b with the runtime's comparison (Py_EQ, Py_LT, ...), as a bool.
inline bool compare(nb::handle a, nb::handle b, int op) {
    return checked_status(PyObject_RichCompareBool(a.ptr(), b.ptr(), op)) != 0;
}
inline bool equal(nb::handle a, nb::handle b) {
    return compare(a, b, Py_EQ);
}

// a <op> b as the runtime's object (for comparisons that build expressions, such as ORM columns).
inline nb::object compare_object(nb::handle a, nb::handle b, int op) {
    return checked(PyObject_RichCompare(a.ptr(), b.ptr(), op));
}

inline nb::object getattr(nb::handle o, PyObject* name) {
    return checked(PyObject_GetAttr(o.ptr(), name));
}
inline nb::object getattr(nb::handle o, const char* name) {
    return checked(PyObject_GetAttrString(o.ptr(), name));
}
inline void setattr(nb::handle o, PyObject* name, nb::handle value) {
    checked_status(PyObject_SetAttr(o.ptr(), name, value.ptr()));
}
inline void setattr(nb::handle o, const char* name, nb::handle value) {
    checked_status(PyObject_SetAttrString(o.ptr(), name, value.ptr()));
}

inline nb::object call(nb::handle fn) {
    return checked(PyObject_CallNoArgs(fn.ptr()));
}
inline nb::object call(nb::handle fn, nb::handle arg) {
    return checked(PyObject_CallOneArg(fn.ptr(), arg.ptr()));
}
template <class... Args>
nb::object call(nb::handle fn, nb::handle a, nb::handle b, Args... rest) {
    PyObject* args[] = {a.ptr(), b.ptr(), nb::handle(rest).ptr()...};
    return checked(PyObject_Vectorcall(fn.ptr(), args, sizeof...(Args) + 2, nullptr));
}
// fn(*args, **kwargs), with a tuple and a dict (or a null handle for no keywords).
inline nb::object call_kw(nb::handle fn, nb::handle args, nb::handle kwargs) {
    return checked(PyObject_Call(fn.ptr(), args.ptr(), kwargs.ptr()));
}
// fn(*items) for any iterable of arguments.
inline nb::object call_unpacked(nb::handle fn, nb::handle items) {
    nb::object args = checked(PySequence_Tuple(items.ptr()));
    return checked(PyObject_Call(fn.ptr(), args.ptr(), nullptr));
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

// o[key]
inline nb::object getitem(nb::handle o, nb::handle key) {
    return checked(PyObject_GetItem(o.ptr(), key.ptr()));
}
// o[i] of a sequence
inline nb::object getitem(nb::handle o, Py_ssize_t i) {
    return checked(PySequence_GetItem(o.ptr(), i));
}
inline void setitem(nb::handle o, nb::handle key, nb::handle value) {
    checked_status(PyObject_SetItem(o.ptr(), key.ptr(), value.ptr()));
}

// d[key] of an exact mapping without __missing__, or an unset object when absent.
inline nb::object dict_get(nb::handle d, nb::handle key) {
    PyObject* v = PyDict_GetItemWithError(d.ptr(), key.ptr());
    if (!v) check_pending();
    return nb::borrow(v);
}

// hasattr(o, name): an AttributeError is false, any other failure is thrown.
inline bool hasattr(nb::handle o, const char* name) {
    PyObject* v = PyObject_GetAttrString(o.ptr(), name);
    if (v) {
        Py_DECREF(v);
        return true;
    }
    clear_expected(PyExc_AttributeError);
    return false;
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

// item in container, with the runtime's membership test.
inline bool contains(nb::handle container, nb::handle item) {
    return checked_status(PySequence_Contains(container.ptr(), item.ptr())) != 0;
}

inline void append(nb::handle list, nb::handle item) {
    checked_status(PyList_Append(list.ptr(), item.ptr()));
}

inline nb::object str(nb::handle o) {
    return checked(PyObject_Str(o.ptr()));
}
inline nb::object repr(nb::handle o) {
    return checked(PyObject_Repr(o.ptr()));
}

// The UTF-8 bytes of a text, valid while it lives.
inline std::string_view utf8(nb::handle text) {
    Py_ssize_t n = 0;
    const char* p = not_null(PyUnicode_AsUTF8AndSize(text.ptr(), &n));
    return std::string_view(p, static_cast<size_t>(n));
}
// The same, false for a text that has none (a lone surrogate); other failures are thrown.
inline bool try_utf8(nb::handle text, std::string_view& out) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(text.ptr(), &n);
    if (!p) {
        clear_expected(PyExc_UnicodeEncodeError);
        return false;
    }
    out = std::string_view(p, static_cast<size_t>(n));
    return true;
}

// next(it): the next item, or an unset object at the end (StopIteration is consumed, other errors thrown).
// What is no iterator fails as the runtime's next() would.
inline nb::object next(nb::handle it) {
    if (!PyIter_Check(it.ptr())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(it.ptr())->tp_name);
        throw nb::python_error();
    }
    PyObject* item = PyIter_Next(it.ptr());
    if (!item) check_pending();
    return nb::steal(item);
}

inline nb::object import(const char* module) {
    return checked(PyImport_ImportModule(module));
}

// int(o) as a C long; an overflow or a non-integer throws the runtime's error.
inline long as_long(nb::handle o) {
    const long v = PyLong_AsLong(o.ptr());
    if (v == -1) check_pending();
    return v;
}

// int(o) as a long long; `overflow` is set to +1 or -1 (and 0 returned) when it does not fit.
inline long long as_long_long(nb::handle o, int& overflow) {
    const long long v = PyLong_AsLongLongAndOverflow(o.ptr(), &overflow);
    if (v == -1) check_pending();
    return v;
}

// float(o) as a double.
inline double as_double(nb::handle o) {
    const double v = PyFloat_AsDouble(o.ptr());
    if (v == -1.0) check_pending();
    return v;
}

}  // namespace orlith::edge
