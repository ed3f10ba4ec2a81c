// The routes that answer a line engineer's questions: failure Pareto, stations, retests, the units of a
// bucket or of a chart's bar, one unit's records, the areas in process order.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

nb::object get_pareto_data();   // pareto_route.cpp
nb::object get_station_data();  // stations_route.cpp
nb::object get_retest_data();   // retest_route.cpp
nb::object get_units_data();    // units_route.cpp
nb::object get_unit_records();  // records.cpp
nb::object get_area_order();    // area_order.cpp

}  // namespace orlith::analytics::py
