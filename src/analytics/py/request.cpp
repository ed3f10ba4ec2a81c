#include "request.hpp"

#include <chrono>
#include <new>

#include "host.hpp"

namespace orlith::py {

using namespace nb::literals;

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

nb::object read_body() {
    // A request without any body is an empty mapping; the framework would refuse it for lacking a JSON
    // content type. Bodies that are there are the framework's to parse (and to refuse).
    nb::handle request = host().request;
    nb::object raw = request.attr("get_data")("cache"_a = true);
    if (PyBytes_Check(raw.ptr()) && PyBytes_GET_SIZE(raw.ptr()) == 0) return nb::dict();
    nb::object body = request.attr("json");
    if (!PyObject_IsTrue(body.ptr())) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::dict();
    }
    return body;
}

nb::object field(nb::handle body, const char* name, nb::handle fallback) {
    return body.attr("get")(name, fallback);
}

namespace {

bool truthy(nb::handle v) {
    const int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

// strptime with one format; none when the text does not fit it.
nb::object strptime_or_none(nb::handle text, const char* format) {
    try {
        return host().datetime.attr("strptime")(text, format);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return nb::none();
    }
}

nb::dict envelope(bool status, nb::handle msg_key, nb::handle data, nb::handle start, const nb::kwargs& kwargs) {
    const Host& h = host();
    nb::object lang = h.get_lang_from_request(h.request);
    nb::object message = h.get_message(msg_key, lang, **kwargs);
    nb::object elapsed = nb::steal(PyNumber_Subtract(nb::float_(wall_clock()).ptr(), start.ptr()));
    if (!elapsed) throw nb::python_error();
    nb::object elapsed_text = nb::steal(PyObject_Format(elapsed.ptr(), nullptr));
    if (!elapsed_text) throw nb::python_error();
    nb::dict out;
    out["status"] = nb::bool_(status);
    out["message"] = message;
    out["time"] = nb::str("the request cost {}s").format(elapsed_text);
    out["data"] = data;
    return out;
}

}  // namespace

nb::object parse_datetime(nb::handle time_str, nb::handle is_end) {
    if (!truthy(time_str)) return nb::none();
    nb::object text = time_str.attr("replace")("T", " ").attr("replace")("Z", "").attr("split")(".")[0];
    nb::object parsed = strptime_or_none(text, "%Y-%m-%d %H:%M:%S");
    if (!parsed.is_none()) return parsed;
    parsed = strptime_or_none(text, "%Y-%m-%d");
    if (parsed.is_none() || !truthy(is_end)) return parsed;
    return parsed.attr("replace")("hour"_a = 23, "minute"_a = 59, "second"_a = 59);
}

nb::list split_multi_values(nb::handle value) {
    nb::list out;
    if (!truthy(value)) return out;
    for (nb::handle part : host().separators.attr("split")(value))
        if (truthy(part)) out.append(part);
    return out;
}

nb::object ok(nb::handle msg_key, nb::handle data, nb::handle start, const nb::kwargs& kwargs) {
    return host().jsonify(envelope(true, msg_key, data, start, kwargs));
}

nb::object err(nb::handle msg_key, nb::handle start, nb::handle http, const nb::kwargs& kwargs) {
    nb::object response = host().jsonify(envelope(false, msg_key, nb::none(), start, kwargs));
    return nb::make_tuple(response, http);
}

nb::object err_answer(const char* msg_key, double start, int http) {
    return err(nb::str(msg_key), nb::float_(start), nb::int_(http), nb::kwargs());
}

namespace {

// next(it): what is not an iterator fails as the runtime's next() would.
PyObject* next_item(nb::handle it) {
    if (!PyIter_Check(it.ptr())) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not an iterator", Py_TYPE(it.ptr())->tp_name);
        return nullptr;
    }
    return PyIter_Next(it.ptr());
}

}  // namespace

nb::object DbSession::open() {
    gen_ = host().TestData().attr("get_db")();
    PyObject* item = next_item(gen_);
    if (!item) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
        throw nb::python_error();
    }
    return nb::steal(item);
}

void DbSession::release() {
    if (!gen_.is_valid()) return;
    nb::object gen = std::move(gen_);
    PyObject* item = next_item(gen);
    if (item) {
        Py_DecRef(item);
        return;
    }
    if (PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_StopIteration)) PyErr_Clear();
        else throw nb::python_error();
    }
}

namespace {

// A C++ failure inside the guarded block, raised as the runtime exception it stands for.
nb::python_error as_python_error(const std::exception& e) {
    if (dynamic_cast<const std::bad_alloc*>(&e)) PyErr_NoMemory();
    else PyErr_SetString(PyExc_RuntimeError, e.what());
    return nb::python_error();
}

nb::object failure(const nb::python_error& e, const char* where, double start, bool print_trace) {
    if (print_trace) {
        // Failures raised straight from the platform carry no Python frames: say where it arose first.
        nb::module_::import_("sys").attr("stderr").attr("write")(nb::str("{} failed:\n").format(where));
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

}  // namespace orlith::py
