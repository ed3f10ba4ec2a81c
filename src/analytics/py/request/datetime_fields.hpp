// Date-time objects of the runtime <-> native fields. All uses of the datetime C API live in the source.
#pragma once

#include <nanobind/nanobind.h>

#include "core/civil.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

void bind_datetime_api();

// True for an exact, naive datetime.datetime; fills its fields.
bool plain_datetime(PyObject* obj, core::DateTime& out);

// A new naive datetime.datetime.
nb::object make_datetime(const core::DateTime& t);

}  // namespace orlith::analytics::py
