// Date-time objects of the runtime <-> native fields. All uses of the datetime C API live in dt.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include "core/civil.hpp"

namespace orlith::py {

namespace nb = nanobind;

void bind_datetime_api();

// True for an exact, naive datetime.datetime; fills its fields.
bool plain_datetime(PyObject* obj, civil::DateTime& out);

// A new naive datetime.datetime.
nb::object make_datetime(const civil::DateTime& t);

}  // namespace orlith::py
