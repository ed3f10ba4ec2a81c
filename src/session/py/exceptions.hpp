// The session's failures: the runtime's general Exception with a message built of text forms.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace orlith::session::py {

namespace nb = nanobind;

// Concatenation of the text forms (str) of `parts`.
nb::object join_text(std::initializer_list<nb::handle> parts);

// Raises Exception with this message; `context`, when given, becomes its __context__ as with implicit
// chaining in an except block.
[[noreturn]] void raise_exception(nb::handle message, nb::handle context = nb::handle());
[[noreturn]] void raise_exception(const char* message);

// Links `context` to the exception carried by `error` unless it already has one, as the runtime does for
// an exception raised while handling another.
void chain(const nb::python_error& error, nb::handle context);

// Runs `step`, dropping an exception of the general kind Exception; others pass.
template <class F>
void ignoring_errors(F&& step) {
    try {
        step();
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
}

}  // namespace orlith::session::py
