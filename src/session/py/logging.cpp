/*
 * Passes session messages to the logger and standard output, and puts time prefixes into received
 * text. Stamping works in two passes: the first collects the insertion points, the second copies
 * into a string sized from their count. The code is instantiated for each of Python's three string
 * storage widths, so characters are read and written without conversion.
 */
#include "py/logging.hpp"

#include <string>

#include "core/stamp.hpp"
#include "core/time_prefix.hpp"
#include "edge/checked.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

namespace {

template <class CharT>
nb::object stamp_kind(PyObject* text, std::vector<std::size_t>& points, bool line_start,
                      const std::string& prefix) {
    const auto* data = static_cast<const CharT*>(PyUnicode_DATA(text));
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    core::stamp_points(data, n, line_start, points);
    // Text with no insertion point is returned as the same object; an instance of a str subclass
    // is still copied into a plain str.
    if (points.empty() && PyUnicode_CheckExact(text)) return nb::borrow(text);
    // The prefix's bytes are counted as code points, so it must stay ASCII. Ten characters with
    // two points and a 13-character prefix need 10 + 2 * 13 = 36. Taking the maximum from `text`
    // gives the result the same storage width, which the cast to CharT below relies on.
    nb::object out = edge::checked(PyUnicode_New(static_cast<Py_ssize_t>(n + points.size() * prefix.size()),
                                                 PyUnicode_MAX_CHAR_VALUE(text)));
    core::stamp_copy(data, n, points, prefix, static_cast<CharT*>(PyUnicode_DATA(out.ptr())));
    return out;
}

}  // namespace

nb::object bash_logging(nb::handle self, nb::handle msg) {
    const Names& n = names();
    nb::object logger = edge::getattr(self, n.logger);
    // An exception from the logger leaves here, before anything is printed.
    if (!logger.is_none()) edge::call_method(logger, n.info, msg);
    if (edge::truth(edge::getattr(self, n.output))) print_stdout(msg);
    return nb::none();
}

nb::object bash_set_logger(nb::handle self, nb::handle logger) {
    edge::setattr(self, names().logger, logger);
    return nb::none();
}

void print_stdout(nb::handle msg) {
    // Borrowed, and null without an error when there is no sys.stdout.
    PyObject* out = PySys_GetObject("stdout");
    if (!out || out == Py_None) return;
    // A strong reference, because writing can run Python code that replaces sys.stdout.
    nb::object file = nb::borrow(out);
    edge::checked_status(PyFile_WriteObject(msg.ptr(), file.ptr(), Py_PRINT_RAW));
}

nb::object time_prefix() {
    const std::string prefix = core::time_prefix_now();
    return edge::checked(PyUnicode_FromStringAndSize(prefix.data(), static_cast<Py_ssize_t>(prefix.size())));
}

nb::object stamp_chunk(nb::handle chunk, bool line_start, std::vector<std::size_t>& points) {
    PyObject* text = chunk.ptr();
    // Must come before the kind is read, since older Python versions may hold a string whose
    // storage is not yet settled.
    edge::checked_status(PyUnicode_READY(text));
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
    // An empty chunk gives false, and the length test also keeps the index from becoming -1.
    return n > 0 && core::ends_line(PyUnicode_READ_CHAR(chunk.ptr(), n - 1));
}

}  // namespace orlith::session::py
