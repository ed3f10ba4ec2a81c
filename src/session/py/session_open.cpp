/*
 * Sets up, starts and shuts down a session whose attributes live on the Python object.
 * Initialisation fills them in with a closed status and then calls the object's own open method.
 * Opening spawns a bash child, starts a daemon thread on the read_thread attribute and clears the
 * start-up output; closing signals that thread, ends the child and resets the buffer. The status
 * attribute makes a repeated open or close return at once.
 */
#include "py/pty_process.hpp"
#include "py/session.hpp"
#include "py/session_core.hpp"

namespace orlith::session::py {

namespace {

constexpr double kStartupPause = 0.5;
constexpr double kThreadWait = 0.5;

// Runs `step`, dropping an exception of the general kind Exception.
template <class F> void ignoring_errors(F &&step) {
    try {
        step();
    } catch (nb::python_error &e) {
        // KeyboardInterrupt and SystemExit derive from BaseException and not from Exception, so
        // they still reach the caller.
        if (!e.matches(PyExc_Exception))
            throw;
    }
}

} // namespace

nb::object bash_init(nb::handle self, nb::handle name, nb::handle output) {
    const Names &n = names();
    nb::object threading = import("threading");
    setattr(self, n.output, output);
    setattr(self, n.name, name);
    setattr(self, n.cmd, n.empty);
    setattr(self, n.core, make_core());
    setattr(self, n.foundphrase, n.empty);
    // Has to read closed before the call to open below, which returns at once when the status
    // already reads open.
    setattr(self, n.status, n.close_text);
    setattr(self, n.logger, nb::none());
    setattr(self, n.lock, threading.attr("Lock")());
    setattr(self, n.thread, nb::none());
    setattr(self, n.stop_event, threading.attr("Event")());
    call_method(self, n.open);
    return nb::none();
}

nb::object bash_open(nb::handle self) {
    const Names &n = names();
    if (compare(getattr(self, n.status), n.open_text, Py_EQ))
        return nb::none();
    setattr(self, n.pty, nb::none());
    setattr(self, n.thread, nb::none());
    // Close sets this event and signals the wake channel, so both are cleared before a new thread
    // starts on them.
    call_method(getattr(self, n.stop_event), n.clear);
    nb::object holder;
    core_of(self, holder).wake.drain();

    // The whole host process moves to the home directory; that is where the
    // child starts. A failure here leaves open.
    nb::object os = import("os");
    nb::object home = os.attr("path").attr("expanduser")("~");
    os.attr("chdir")(home);

    try {
        nb::object argv = checked(PyList_New(1));
        // PyList_SET_ITEM takes over the reference, hence the release.
        PyList_SET_ITEM(argv.ptr(), 0, checked(PyUnicode_FromString("bash")).release().ptr());
        setattr(self, n.pty, call_method(pty_process_class(), n.spawn, argv));
        setattr(self, n.status, n.open_text);
        ensure_exit_hook();
        nb::object thread = import("threading").attr("Thread")(
            nb::arg("target") = getattr(self, n.read_thread),
            nb::arg("name") = getattr(self, n.name),
            nb::arg("daemon") = true);
        // Stored before the start, so a close can find the thread and join it.
        setattr(self, n.thread, thread);
        call_method(thread, n.start);
        sleep_for(kStartupPause);
        // Drops the start-up text and first prompt gathered meanwhile.
        call_method(self, n.write, n.empty);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception))
            throw;
        nb::object error = nb::borrow(e.value());
        try {
            call_method(self, n.logging, error);
        } catch (nb::python_error &raised) {
            chain(raised, error);
            throw;
        }
        setattr(self, n.pty, nb::none());
    }
    return nb::none();
}

nb::object bash_close(nb::handle self) {
    const Names &n = names();
    if (compare(getattr(self, n.status), n.close_text, Py_EQ))
        return nb::none();
    // The stop request comes before the process is ended, so a reader that sees the terminal go
    // away finds the event already set.
    call_method(getattr(self, n.stop_event), n.set);
    nb::object holder;
    core_of(self, holder).wake.signal();

    nb::object pty = getattr(self, n.pty);
    if (!pty.is_none()) {
        // Each step is guarded on its own: a failing terminate does not keep close from being
        // tried.
        ignoring_errors([&] { call_method(pty, n.terminate); });
        ignoring_errors([&] { getattr(pty, n.close)(nb::arg("force") = true); });
    }
    setattr(self, n.pty, nb::none());

    // The join waits half a second at most. A thread still running after that is only forgotten
    // here; being a daemon, it does not hold up interpreter exit.
    nb::object thread = getattr(self, n.thread);
    if (!thread.is_none() && truthy(call_method(thread, n.is_alive)))
        getattr(thread, n.join)(kThreadWait);
    setattr(self, n.thread, nb::none());
    setattr(self, n.status, n.close_text);
    call_method(self, n.reset_buf);
    return nb::none();
}

} // namespace orlith::session::py
