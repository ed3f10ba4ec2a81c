#include "py/request/guarded.hpp"

#include <new>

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

nb::object failure(const nb::python_error& e, const char* where, double start, bool print_trace) {
    if (print_trace) {
        // Failures raised straight from the platform carry no Python frames: say where it arose first.
        nb::object stderr_ = edge::getattr(edge::import("sys"), "stderr");
        edge::getattr(stderr_, "write")(nb::str("{} failed:\n").format(where));
        nb::object tb = e.traceback();
        host().print_exception(e.type(), e.value(), tb.is_valid() ? tb : nb::none());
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
