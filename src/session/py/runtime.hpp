// Small helpers over the runtime's C API used by the session adapters. Every
// call that can fail throws nb::python_error with the runtime's exception set.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace orlith::session::py {

namespace nb = nanobind;

// Attribute and method names, interned once at import.
struct Names {
    PyObject *acquire, *release, *is_set, *set, *clear, *read, *write, *fd,
        *pty, *lock, *output, *logger, *info, *logging, *thread, *start,
        *is_alive, *join, *terminate, *close, *spawn, *open, *read_thread,
        *reset_buf, *get_buf, *status, *name, *cmd, *foundphrase, *stop_event,
        *core, *read_gate, *encoding, *codec_errors, *decoder, *init, *end,
        *strip, *replace;
    PyObject *empty;       // ""
    PyObject *open_text;   // "open"
    PyObject *close_text;  // "close"
    PyObject *read_size;   // 65536
};

void init_names();
const Names &names();

inline nb::object checked(PyObject *o) {
    if (!o)
        throw nb::python_error();
    return nb::steal(o);
}
inline nb::object getattr(nb::handle o, PyObject *name) {
    return checked(PyObject_GetAttr(o.ptr(), name));
}
inline void setattr(nb::handle o, PyObject *name, nb::handle value) {
    if (PyObject_SetAttr(o.ptr(), name, value.ptr()) != 0)
        throw nb::python_error();
}
inline nb::object call_method(nb::handle o, PyObject *name) {
    return checked(PyObject_CallMethodNoArgs(o.ptr(), name));
}
inline nb::object call_method(nb::handle o, PyObject *name, nb::handle arg) {
    return checked(PyObject_CallMethodOneArg(o.ptr(), name, arg.ptr()));
}
inline bool truthy(nb::handle o) {
    const int r = PyObject_IsTrue(o.ptr());
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}
// a == b / a != b / a <= b with the runtime's comparison.
bool compare(nb::handle a, nb::handle b, int op);
nb::object to_str(nb::handle o);
nb::object import(const char *module);

// Concatenation of texts; each part may be any object and is passed through
// str() first.
nb::object join_text(std::initializer_list<nb::handle> parts);

// Raises the runtime's general Exception with this message; `context`, when
// given, becomes its __context__ as with implicit chaining in an except block.
[[noreturn]] void raise_exception(nb::handle message,
                                  nb::handle context = nb::handle());
[[noreturn]] void raise_exception(const char *message);

// Links `context` to the exception carried by `error` unless it already has
// one, as the runtime does for an exception raised while handling another.
void chain(const nb::python_error &error, nb::handle context);

// print(msg, end="") to the current sys.stdout.
void print_stdout(nb::handle msg);

// Wall-clock seconds.
double wall_clock();

// Sleeps without the GIL and then lets pending signal handlers run, so that
// Ctrl-C still interrupts a waiting caller.
void sleep_for(double seconds);

// Releases the GIL for a blocking section. When the interpreter has begun to
// finalize meanwhile, the thread parks instead of taking the GIL back: the
// runtime would end it from inside the C++ frames, which cannot be unwound.
class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    ~GilRelease();
    GilRelease(const GilRelease &) = delete;
    GilRelease &operator=(const GilRelease &) = delete;

private:
    PyThreadState *state_;
};

} // namespace orlith::session::py
