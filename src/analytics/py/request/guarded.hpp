// The guarded block of a handler: a failure inside it is answered with the 500 envelope.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>

#include "py/request/db_session.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// Runs body inside the guarded block: any Exception becomes the 500 error envelope (after its trace on
// standard error, headed by `where`, when print_trace), and the session is released once the answer is built.
nb::object guarded(const char* where, double start, bool print_trace,
                   const std::function<nb::object(DbSession&)>& body);

}  // namespace orlith::analytics::py
