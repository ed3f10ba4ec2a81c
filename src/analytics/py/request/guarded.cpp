#include "py/request/guarded.hpp"

#include <new>
#include <vector>

#include "core/trace_cut.hpp"
#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/bounds.hpp"
#include "py/request/envelope.hpp"

namespace orlith::analytics::py {

namespace {

// A C++ failure inside the guarded block, raised as the runtime exception it stands for.
nb::python_error as_python_error(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e))
        PyErr_NoMemory();
    else
        PyErr_SetString(PyExc_RuntimeError, e.what());
    return nb::python_error();
}

nb::str py_text(const std::string& s) {
    return nb::str(s.data(), s.size());
}

// The trace as traceback.format_exception gives it, each entry and the whole cut to their bounds.
nb::object bounded_trace(const nb::python_error& e) {
    nb::object tb = e.traceback();
    nb::object format = edge::getattr(edge::import("traceback"), "format_exception");
    nb::object entries = edge::call(format, e.type(), e.value(), tb.is_valid() ? tb : nb::none());
    std::vector<nb::object> printed;
    std::vector<std::size_t> lengths;
    for (nb::handle entry : entries) {
        const auto n = static_cast<std::size_t>(edge::length(entry));
        const core::EntryCut cut = core::entry_cut(n);
        nb::object kept = nb::borrow(entry);
        if (!cut.whole(n)) {
            const auto head = static_cast<Py_ssize_t>(cut.head);
            const auto size = static_cast<Py_ssize_t>(n);
            kept = edge::checked(PyUnicode_Substring(entry.ptr(), 0, head)) +
                   py_text(core::cut_mark(n - cut.head - cut.tail)) +
                   edge::checked(
                       PyUnicode_Substring(entry.ptr(), size - static_cast<Py_ssize_t>(cut.tail), size));
        }
        lengths.push_back(static_cast<std::size_t>(edge::length(kept)));
        printed.push_back(std::move(kept));
    }
    const core::DroppedEntries dropped = core::dropped_entries(lengths);
    nb::list out;
    for (std::size_t i = 0; i < printed.size(); ++i) {
        if (i == dropped.first && dropped.first < dropped.last)
            out.append(py_text(core::dropped_mark(dropped.last - dropped.first)));
        if (i < dropped.first || i >= dropped.last) out.append(printed[i]);
    }
    return nb::str("").attr("join")(out);
}

nb::object failure(const nb::python_error& e, const char* where, double start, bool print_trace) {
    if (print_trace) {
        // Failures raised straight from the platform carry no Python frames: say where it arose first.
        nb::object stderr_ = edge::getattr(edge::import("sys"), "stderr");
        edge::getattr(stderr_, "write")(nb::str("{} failed:\n").format(where) + bounded_trace(e));
    }
    return err_answer("DATA_VISUAL_PARAM_ERROR", start, 500);
}

}  // namespace

nb::object guarded(const char* where, double start, bool print_trace,
                   const std::function<nb::object(DbSession&)>& body) {
    DbSession session;
    nb::object answer;
    try {
        try {
            answer = body(session);
        } catch (nb::python_error&) {
            throw;
        } catch (const FieldRefused&) {
            // Fields are read before the block; should one be read inside, it is refused all the same.
            session.release();
            throw;
        } catch (const std::exception& e) {
            throw as_python_error(e);
        }
    } catch (nb::python_error& e) {
        // Interpreter exit and interruption are not the handler's to answer; the session is released
        // on every way out, and a failure of that release wins, as a finally clause would have it.
        if (!e.matches(PyExc_Exception)) {
            session.release();
            throw;
        }
        try {
            answer = failure(e, where, start, print_trace);
        } catch (nb::python_error&) {
            session.release();
            throw;
        }
    }
    session.release();
    return answer;
}

}  // namespace orlith::analytics::py
