#include "core/stamp.hpp"
#include "core/time_prefix.hpp"
#include "core/wait.hpp"
#include "py/pty_process.hpp"
#include "py/session.hpp"
#include "py/session_core.hpp"

#include <cstring>

namespace orlith::session::py {

namespace {

// One call of read stops collecting once it holds this many code points.
constexpr Py_ssize_t kReadCap = 1048575;
constexpr int kIdleWaitMs = 5;
// When the terminal's own readiness ends the wait (and close() always does),
// the timeout only bounds how late a stop event set by other means is seen;
// a longer one spares an idle session most of its wake-ups.
constexpr int kWatchedIdleWaitMs = 50;

nb::object time_prefix() {
    const std::string prefix = core::time_prefix_now();
    return checked(PyUnicode_FromStringAndSize(
        prefix.data(), static_cast<Py_ssize_t>(prefix.size())));
}

template <class CharT>
nb::object stamp_kind(PyObject *text, std::vector<std::size_t> &points,
                      bool line_start, const std::string &prefix) {
    const auto *data = static_cast<const CharT *>(PyUnicode_DATA(text));
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    core::stamp_points(data, n, line_start, points);
    if (points.empty() && PyUnicode_CheckExact(text))
        return nb::borrow(text);
    nb::object out = checked(PyUnicode_New(
        static_cast<Py_ssize_t>(n + points.size() * prefix.size()),
        PyUnicode_MAX_CHAR_VALUE(text)));
    core::stamp_copy(data, n, points, prefix,
                     static_cast<CharT *>(PyUnicode_DATA(out.ptr())));
    return out;
}

// The chunk with a time prefix at each line start (one time per chunk).
nb::object stamp_chunk(nb::handle chunk, bool line_start,
                       std::vector<std::size_t> &points) {
    PyObject *text = chunk.ptr();
    if (PyUnicode_READY(text) != 0)
        throw nb::python_error();
    const std::string prefix = core::time_prefix_now();
    switch (PyUnicode_KIND(text)) {
    case PyUnicode_1BYTE_KIND:
        return stamp_kind<Py_UCS1>(text, points, line_start, prefix);
    case PyUnicode_2BYTE_KIND:
        return stamp_kind<Py_UCS2>(text, points, line_start, prefix);
    default:
        return stamp_kind<Py_UCS4>(text, points, line_start, prefix);
    }
}

bool last_ends_line(nb::handle chunk) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(chunk.ptr());
    return n > 0 && core::ends_line(PyUnicode_READ_CHAR(chunk.ptr(), n - 1));
}

// Descriptor of the current process object for the idle wait, or -1.
int current_pty_fd(nb::handle self) {
    PyObject *pty = PyObject_GetAttr(self.ptr(), names().pty);
    if (!pty) {
        PyErr_Clear();
        return -1;
    }
    nb::object keep = nb::steal(pty);
    if (pty == Py_None)
        return -1;
    PyObject *fd = PyObject_GetAttr(pty, names().fd);
    if (!fd) {
        PyErr_Clear();
        return -1;
    }
    nb::object keep_fd = nb::steal(fd);
    const int value = PyObject_AsFileDescriptor(fd);
    if (value < 0)
        PyErr_Clear();
    return value;
}

// Whether `read` of this object is the module's own, whose output shows up
// as readiness of the process object's descriptor.
bool reads_own_terminal(nb::handle self) {
    PyObject *found = _PyType_Lookup(Py_TYPE(self.ptr()), names().read);
    if (!found || found != bash_read_function())
        return false;
    PyObject **dict = _PyObject_GetDictPtr(self.ptr());
    if (dict && *dict) {
        const int shadowed = PyDict_Contains(*dict, names().read);
        if (shadowed < 0)
            throw nb::python_error();
        return shadowed == 0;
    }
    return true;
}

// Keeps a reader loop registered for the exit hook while it runs.
struct RunningReader {
    SessionCore &core;
    explicit RunningReader(SessionCore &c) : core(c) { reader_started(core); }
    ~RunningReader() { reader_finished(core); }
};

} // namespace

nb::object bash_read(nb::handle self) {
    const Names &n = names();
    nb::object pieces = checked(PyList_New(0));
    Py_ssize_t length = 0;
    try {
        nb::object pty = getattr(self, n.pty);
        if (pty.is_none())
            return nb::borrow(n.empty);
        ReadGate gate(pty);
        nb::object fd_object = getattr(pty, n.fd);
        const int fd = PyObject_AsFileDescriptor(fd_object.ptr());
        if (fd < 0)
            throw nb::python_error();
        for (;;) {
            const core::Readiness ready = core::poll_readable(fd);
            if (ready == core::Readiness::idle)
                break;
            if (ready == core::Readiness::invalid) {
                errno = EBADF;
                PyErr_SetFromErrno(PyExc_OSError);
                throw nb::python_error();
            }
            nb::object text = call_method(pty, n.read, n.read_size);
            if (!PyUnicode_Check(text.ptr())) {
                PyErr_SetString(PyExc_TypeError,
                                "the process object's read returned no text");
                throw nb::python_error();
            }
            const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
            if (size == 0)
                break;
            if (PyList_Append(pieces.ptr(), text.ptr()) != 0)
                throw nb::python_error();
            length += size;
            if (length > kReadCap)
                break;
        }
    } catch (nb::python_error &e) {
        // End of file, a closed terminal or any other failure of the process
        // object: what was read so far is the answer.
        if (!e.matches(PyExc_Exception))
            throw;
    }
    const Py_ssize_t count = PyList_GET_SIZE(pieces.ptr());
    if (count == 0)
        return nb::borrow(n.empty);
    if (count == 1)
        return nb::borrow(PyList_GET_ITEM(pieces.ptr(), 0));
    return checked(PyUnicode_Join(n.empty, pieces.ptr()));
}

nb::object bash_write(nb::handle self, nb::handle cmd, nb::handle /*visible*/) {
    const Names &n = names();
    if (compare(getattr(self, n.status), n.open_text, Py_NE))
        raise_exception("Session is not open yet, could not send before open it");
    call_method(self, n.reset_buf);
    if (truthy(cmd) && (truthy(getattr(self, n.output)) ||
                        !getattr(self, n.logger).is_none()))
        call_method(self, n.logging, time_prefix());
    try {
        call_method(getattr(self, n.pty), n.write, cmd);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_Exception))
            throw;
        nb::object error = nb::borrow(e.value());
        try {
            call_method(self, n.logging, error);
            raise_exception(
                join_text({nb::str("Trying to send "), cmd,
                           nb::str(", but meet errors.")}),
                error);
        } catch (nb::python_error &raised) {
            chain(raised, error);
            throw;
        }
    }
    return nb::none();
}

nb::object bash_read_thread(nb::handle self) {
    const Names &n = names();
    nb::object holder;
    SessionCore &core = core_of(self, holder);
    RunningReader running(core);

    bool end_with_n = false;
    // Whether the idle wait may end early on terminal output. Cleared when
    // such a wake-up found nothing to read (a hung-up terminal stays
    // readable), set again by the next chunk.
    bool wake_on_output = true;
    const bool own_terminal = reads_own_terminal(self);
    std::vector<std::size_t> points;

    for (;;) {
        if (exiting())
            return nb::none();
        nb::object stop = getattr(self, n.stop_event);
        if (truthy(call_method(stop, n.is_set)))
            break;

        nb::object data = with_lock(self, [&] {
            nb::object chunk = call_method(self, n.read);
            if (truthy(chunk)) {
                if (!PyUnicode_Check(chunk.ptr())) {
                    PyErr_SetString(PyExc_TypeError, "read() must return text");
                    throw nb::python_error();
                }
                core.append(chunk);
            } else {
                chunk = nb::object();
            }
            return chunk;
        });

        if (!data.is_valid()) {
            const int pty_fd = wake_on_output ? current_pty_fd(self) : -1;
            const int timeout = own_terminal && pty_fd >= 0 ? kWatchedIdleWaitMs
                                                            : kIdleWaitMs;
            core::WaitResult woke;
            {
                // The wait on the stop event: close() sets the event and
                // then signals the wake-up descriptor. Output ends it too.
                GilRelease unlocked;
                woke = core::wait_readable(core.wake.fd(), pty_fd, timeout);
            }
            if (woke.data)
                wake_on_output = false;
            if (woke.woken && !truthy(call_method(stop, n.is_set)))
                core.wake.drain(); // left over from a stop that was cleared
            continue;
        }
        wake_on_output = true;

        if (!truthy(getattr(self, n.output)) &&
            getattr(self, n.logger).is_none())
            continue;
        nb::object stamped = stamp_chunk(data, end_with_n, points);
        end_with_n = last_ends_line(data);
        call_method(self, n.logging, stamped);
    }
    print_stdout(nb::str("threading is done\n"));
    return nb::none();
}

nb::object bash_logging(nb::handle self, nb::handle msg) {
    const Names &n = names();
    nb::object logger = getattr(self, n.logger);
    if (!logger.is_none())
        call_method(logger, n.info, msg);
    if (truthy(getattr(self, n.output)))
        print_stdout(msg);
    return nb::none();
}

nb::object bash_set_logger(nb::handle self, nb::handle logger) {
    setattr(self, names().logger, logger);
    return nb::none();
}

} // namespace orlith::session::py
