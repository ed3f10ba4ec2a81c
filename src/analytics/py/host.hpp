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
    nb::object and_, func, distinct, select, case_, exists, or_, literal, literal_column, inspect, cast, text,
        ClauseAdapter, union_all, null, type_coerce, tuple_;
    // column types the counting path recognises, and the app whose config may force a path
    nb::object Table, DateTime, Integer, String, TypeDecorator, NullType, sqlite_datetime_format, current_app;
    // runtime
    nb::object datetime, timedelta, print_exception, separators, defaultdict, partial;
};

// Imports everything; a missing host module fails the import with the runtime's import error.
void bind_host();
const Host& host();

}  // namespace orlith::analytics::py
