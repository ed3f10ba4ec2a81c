// The module's callables, as module.cpp binds them.
#pragma once

#include <nanobind/nanobind.h>

#include "request.hpp"

namespace orlith::py {

namespace nb = nanobind;

// filters.cpp
nb::list build_filter_conditions(nb::handle start_time, nb::handle end_time, nb::handle duttype,
                                 nb::handle machine, nb::handle area);

// buckets.cpp
nb::object bucket_time_point(nb::handle created_at, nb::handle time_unit);
nb::object bucket_hour(nb::handle created_at);
nb::object get_time_unit_filter(nb::handle created_at, nb::handle time_unit);

// yield.cpp
nb::tuple compute_yield_by_sn_area(nb::handle records, nb::handle bucket_fn);
// Lets the classifier recognise the module's own labelling functions and label natively.
void register_labelers(nb::handle bucket_time_point_fn, nb::handle bucket_hour_fn);

// predicates.cpp
bool calculate_fpy(nb::handle sn_data_by_area);
bool calculate_overall(nb::handle sn_data_by_area);

// endpoints.cpp
nb::object get_options();
nb::object get_overall_data();
nb::object get_hourly_data();
nb::object get_defect_data();

}  // namespace orlith::py
