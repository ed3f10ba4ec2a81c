/*
 * Moves text between the session and its terminal's process object. Reading drains what is ready
 * and hands back what it gathered even when the process object fails midway. Writing first checks
 * the status and empties the buffer, then may log a time marker, and last passes the text on,
 * turning a failure into an Exception chained to its cause.
 */
#include "py/io.hpp"

#include <cerrno>

#include "core/wait.hpp"
#include "edge/checked.hpp"
#include "py/exceptions.hpp"
#include "py/logging.hpp"
#include "py/names.hpp"
#include "py/pty_process.hpp"

namespace orlith::session::py {

namespace {

// One call of read stops collecting once it holds this many code points.
constexpr Py_ssize_t kReadCap = 1048575;

}  // namespace

nb::object bash_read(nb::handle self) {
    const Names& n = names();
    nb::object pieces = edge::checked(PyList_New(0));
    Py_ssize_t length = 0;
    try {
        nb::object pty = edge::getattr(self, n.pty);
        if (pty.is_none()) return nb::borrow(n.empty);
        // Stays in scope for the whole loop, so polling and reading happen under the same gate.
        ReadGate gate(pty);
        const int fd = edge::checked_status(PyObject_AsFileDescriptor(edge::getattr(pty, n.fd).ptr()));
        for (;;) {
            const core::Readiness ready = core::poll_readable(fd);
            if (ready == core::Readiness::idle) break;
            if (ready == core::Readiness::invalid) {
                // This OSError is caught below like an end of file, so pieces already read are
                // still returned.
                errno = EBADF;
                PyErr_SetFromErrno(PyExc_OSError);
                throw nb::python_error();
            }
            nb::object text = edge::call_method(pty, n.read, n.read_size);
            if (!PyUnicode_Check(text.ptr())) {
                PyErr_SetString(PyExc_TypeError, "the process object's read returned no text");
                throw nb::python_error();
            }
            const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
            if (size == 0) break;
            edge::append(pieces, text);
            length += size;
            // The last piece is kept whole, so the result may exceed the cap. With pieces of 65536
            // code points, 15 make 983040 and the 16th makes 1048576, which ends the loop.
            if (length > kReadCap) break;
        }
    } catch (nb::python_error& e) {
        // End of file, a closed terminal or any other failure of the process object: what was read so
        // far is the answer.
        if (!e.matches(PyExc_Exception)) throw;
    }
    const Py_ssize_t count = PyList_GET_SIZE(pieces.ptr());
    if (count == 0) return nb::borrow(n.empty);
    if (count == 1) return nb::borrow(PyList_GET_ITEM(pieces.ptr(), 0));
    return edge::checked(PyUnicode_Join(n.empty, pieces.ptr()));
}

void write_terminal(nb::handle self, nb::handle text) {
    try {
        edge::call_method(edge::getattr(self, names().pty), names().write, text);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        // Holds the first error while the calls below run Python code and may raise another.
        nb::object error = nb::borrow(e.value());
        try {
            edge::call_method(self, names().logging, error);
            raise_exception(join_text({nb::str("Trying to send "), text, nb::str(", but meet errors.")}),
                            error);
        } catch (nb::python_error& raised) {
            // Matters when logging itself fails: that error then leaves in place of the "Trying to
            // send" one and gets the first as context. An exception that already has a context is
            // left as it is.
            chain(raised, error);
            throw;
        }
    }
}

nb::object bash_write(nb::handle self, nb::handle cmd, nb::handle /*visible*/) {
    const Names& n = names();
    if (edge::compare(edge::getattr(self, n.status), n.open_text, Py_NE))
        raise_exception("Session is not open yet, could not send before open it");
    // Comes before the text is sent, so its answer is not thrown away. It also runs for an empty
    // `cmd`, which is how open discards the start-up text.
    edge::call_method(self, n.reset_buf);
    if (edge::truth(cmd) &&
        (edge::truth(edge::getattr(self, n.output)) || !edge::getattr(self, n.logger).is_none()))
        edge::call_method(self, n.logging, time_prefix());
    write_terminal(self, cmd);
    return nb::none();
}

}  // namespace orlith::session::py
