// The platform and host objects the module works with, bound once at import.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

struct Host {
    // host application
    nb::object TestData, get_lang_from_request, get_message;
    // web framework
    nb::object Blueprint, request, jsonify;
    // ORM
    nb::object and_, func, distinct;
    // runtime
    nb::object datetime, timedelta, print_exception, separators, defaultdict, partial;
};

// Imports everything; a missing host module fails the import with the runtime's import error.
void bind_host();
const Host& host();

}  // namespace orlith::analytics::py
