// The answer envelope {"status", "message", "time", "data"}, as the framework's JSON response.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

nb::object ok(nb::handle msg_key, nb::handle data, nb::handle start, const nb::kwargs& kwargs);
// (response, http status)
nb::object err(nb::handle msg_key, nb::handle start, nb::handle http, const nb::kwargs& kwargs);
nb::object err_answer(const char* msg_key, double start, int http);
// The success answer of a handler that started at `start`.
nb::object ok_answer(const char* msg_key, nb::handle data, double start);

}  // namespace orlith::analytics::py
