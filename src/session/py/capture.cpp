/*
 * Cuts the text between two regular expression matches out of the session's `buf`. The end pattern
 * is searched only in what follows the first start match, so an end text before it is not seen. A
 * pattern without a match raises an Exception that quotes it.
 */
#include "py/capture.hpp"

#include "edge/checked.hpp"
#include "py/exceptions.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

namespace {

Py_ssize_t position(nb::handle match, PyObject* method) {
    return static_cast<Py_ssize_t>(edge::as_long(edge::call_method(match, method)));
}

}  // namespace

nb::object bash_capture(nb::handle self, nb::handle start_string, nb::handle end_string) {
    const Names& n = names();
    nb::object search = edge::getattr(edge::import("re"), "search");

    nb::object first = edge::call(search, start_string, edge::getattr(self, n.buf));
    if (first.is_none())
        raise_exception(join_text({nb::str("Not found star_string ["), start_string, nb::str("]")}));
    const Py_ssize_t start_pos = position(first, n.end);

    nb::object rest =
        edge::checked(PySequence_GetSlice(edge::getattr(self, n.buf).ptr(), start_pos, PY_SSIZE_T_MAX));
    nb::object second = edge::call(search, end_string, rest);
    if (second.is_none())
        raise_exception(join_text({nb::str("Not found end_string ["), end_string, nb::str("]")}));
    // Counted from the start of `rest`, hence the sum below: in "a<b>c" with "<" and ">",
    // start_pos is 2 and end_pos is 1, giving the slice 2 to 3, "b".
    const Py_ssize_t end_pos = position(second, n.start_pos);

    nb::object value =
        edge::checked(PySequence_GetSlice(edge::getattr(self, n.buf).ptr(), start_pos, start_pos + end_pos));
    value = edge::call_method(value, n.strip);
    return edge::call(edge::getattr(value, n.replace), nb::str("\0", 1), nb::handle(n.empty));
}

}  // namespace orlith::session::py
