// The four POST routes of the group: each reads its request, queries inside the guarded block and answers.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

nb::object get_options();
nb::object get_overall_data();
nb::object get_hourly_data();
nb::object get_defect_data();

}  // namespace orlith::analytics::py
