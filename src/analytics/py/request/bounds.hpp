// The bounds of a request's text fields (core/field_bounds.hpp): a request beyond them is answered with
// the 400 envelope before any query is built or any session is opened.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>

namespace orlith::analytics::py {

namespace nb = nanobind;

// A text field beyond the bounds; the handler's wrapper (bounded) answers it.
struct FieldRefused : std::exception {
    const char* what() const noexcept override { return "a request field is beyond its bounds"; }
};

// Throws FieldRefused for a text beyond the bounds; values of any other type pass, for the routes to judge.
void check_field_bounds(nb::handle value);

// handler(), with FieldRefused answered as the 400 envelope timed from this call.
nb::object refusing_bounds(nb::object (*handler)());

// Every handler of the route groups is registered as bounded<handler>.
template <nb::object (*Handler)()>
nb::object bounded() {
    return refusing_bounds(Handler);
}

}  // namespace orlith::analytics::py
