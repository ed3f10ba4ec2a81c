/*
 * Sits between the C++ session code and the Python C API: it interns attribute names, turns C API
 * failures into nb::python_error, raises exceptions with their context and waits without the GIL.
 * init_names has to run before join_text or GilRelease is used, since the first takes its
 * separator from the name table and the second compares against the main thread's ident, both
 * filled there. Apart from the sleeping itself, the functions expect the caller to hold the GIL.
 */
#include "py/runtime.hpp"

#include <chrono>
#include <thread>

namespace orlith::session::py {

namespace {

Names g_names{};
unsigned long g_main_thread = 0;

PyObject *intern(const char *s) {
    PyObject *o = PyUnicode_InternFromString(s);
    if (!o)
        throw nb::python_error();
    return o; // kept for the life of the process
}

} // namespace

void init_names() {
    // The table is built in a local and copied over in one step, so a failed intern leaves this
    // field null and a later call starts again.
    if (g_names.acquire)
        return;
    Names n{};
    n.acquire = intern("acquire");
    n.release = intern("release");
    n.is_set = intern("is_set");
    n.set = intern("set");
    n.clear = intern("clear");
    n.read = intern("read");
    n.write = intern("write");
    n.fd = intern("fd");
    n.pty = intern("pty");
    n.lock = intern("lock");
    n.output = intern("output");
    n.logger = intern("logger");
    n.info = intern("info");
    n.logging = intern("logging");
    n.thread = intern("thread");
    n.start = intern("start");
    n.is_alive = intern("is_alive");
    n.join = intern("join");
    n.terminate = intern("terminate");
    n.close = intern("close");
    n.spawn = intern("spawn");
    n.open = intern("open");
    n.read_thread = intern("read_thread");
    n.reset_buf = intern("_reset_buf");
    n.get_buf = intern("_get_buf");
    n.status = intern("_status");
    n.name = intern("_name");
    n.cmd = intern("_cmd");
    n.foundphrase = intern("_foundphrase");
    n.stop_event = intern("_stop_event");
    n.core = intern("_core");
    n.read_gate = intern("_read_gate");
    n.encoding = intern("encoding");
    n.codec_errors = intern("codec_errors");
    n.decoder = intern("decoder");
    n.init = intern("__init__");
    n.end = intern("end");
    n.strip = intern("strip");
    n.replace = intern("replace");
    n.empty = intern("");
    n.open_text = intern("open");
    n.close_text = intern("close");
    n.read_size = PyLong_FromLong(65536);
    if (!n.read_size)
        throw nb::python_error();
    g_names = n;
    nb::object main = call_method(import("threading"), intern("main_thread"));
    // The ident is asked of threading rather than taken from the current thread, because this may
    // run on another one. A failed conversion returns a value that is also a valid number, hence
    // the PyErr_Occurred check.
    g_main_thread = PyLong_AsUnsignedLong(getattr(main, intern("ident")).ptr());
    if (PyErr_Occurred())
        throw nb::python_error();
}

const Names &names() { return g_names; }

bool compare(nb::handle a, nb::handle b, int op) {
    // A result of -1 means the comparison raised. For == and !=, an object compared with itself
    // counts as equal without its __eq__ being asked.
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0)
        throw nb::python_error();
    return r != 0;
}

nb::object to_str(nb::handle o) { return checked(PyObject_Str(o.ptr())); }

nb::object import(const char *module) {
    return checked(PyImport_ImportModule(module));
}

nb::object join_text(std::initializer_list<nb::handle> parts) {
    nb::object list = checked(PyList_New(0));
    for (nb::handle p : parts) {
        nb::object s = to_str(p);
        if (PyList_Append(list.ptr(), s.ptr()) != 0)
            throw nb::python_error();
    }
    return checked(PyUnicode_Join(names().empty, list.ptr()));
}

void raise_exception(nb::handle message, nb::handle context) {
    nb::object exc =
        checked(PyObject_CallOneArg(PyExc_Exception, message.ptr()));
    // An exception that was its own context would form a loop. PyException_SetContext steals a
    // reference, hence the inc_ref.
    if (context.is_valid() && context.ptr() != exc.ptr())
        PyException_SetContext(exc.ptr(), context.inc_ref().ptr());
    // Restore, not SetObject: that would chain to whatever exception the
    // host happens to be handling and override the context set above.
    PyErr_Restore(nb::handle(PyExc_Exception).inc_ref().ptr(),
                  exc.release().ptr(), nullptr);
    throw nb::python_error();
}

void raise_exception(const char *message) {
    nb::object text = checked(PyUnicode_FromString(message));
    raise_exception(text);
}

void chain(const nb::python_error &error, nb::handle context) {
    PyObject *value = error.value().ptr();
    if (!value || !context.is_valid() || value == context.ptr())
        return;
    // This returns a new reference, needed only to learn whether a context exists, so it is
    // dropped at once.
    PyObject *existing = PyException_GetContext(value);
    if (existing) {
        Py_DECREF(existing);
        return;
    }
    PyException_SetContext(value, context.inc_ref().ptr());
}

void print_stdout(nb::handle msg) {
    PyObject *out = PySys_GetObject("stdout"); // borrowed
    if (!out || out == Py_None)
        return;
    // Owned during the write, which can run Python code that replaces sys.stdout and so frees the
    // borrowed object.
    nb::object file = nb::borrow(out);
    if (PyFile_WriteObject(msg.ptr(), file.ptr(), Py_PRINT_RAW) != 0)
        throw nb::python_error();
}

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void sleep_for(double seconds) {
    using namespace std::chrono;
    using clock = steady_clock;
    // Fixed once on the steady clock, so time spent in signal handlers or waiting for the GIL
    // counts toward the sleep. For 0.12 seconds the slices are about 50, 50 and 20 ms; zero or
    // less returns at once.
    const auto deadline =
        clock::now() + duration_cast<clock::duration>(duration<double>(seconds));
    const clock::duration slice = milliseconds(50);
    for (;;) {
        const clock::duration left = deadline - clock::now();
        if (left <= clock::duration::zero())
            break;
        {
            GilRelease unlocked;
            // Slices keep a long sleep responsive to signals.
            std::this_thread::sleep_for(std::min(left, slice));
        }
        // Handlers are Python code, so this comes after the block above has taken the GIL back. An
        // exception from one, such as KeyboardInterrupt, ends the sleep early.
        if (PyErr_CheckSignals() != 0)
            throw nb::python_error();
    }
}

namespace {

bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;  // public from 3.13 on
#endif
}

} // namespace

// Runs at the end of the unlocked scope, before later statements touch Python objects.
// Finalization is not undone, so a parked thread stays in the loop until the process ends.
GilRelease::~GilRelease() {
    // The main thread is the one that finalizes; only others must park.
    while (finalizing() && PyThread_get_thread_ident() != g_main_thread)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    PyEval_RestoreThread(state_);
}

} // namespace orlith::session::py
