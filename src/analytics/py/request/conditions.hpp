// The filter conditions of a window as ORM expressions.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

// Time bounds (each when given) and the duttype, machine and area filters: one value is contained
// anywhere (% and _ stay wildcards), several are exact membership.
nb::list build_filter_conditions(nb::handle start_time, nb::handle end_time, nb::handle duttype,
                                 nb::handle machine, nb::handle area);

// and_(*conditions)
nb::object conjunction(nb::handle conditions);

}  // namespace orlith::analytics::py
