// The module-level helpers a host may import beside the routes: bucket labels, the time-unit expression,
// the yield classification of any records, and the two pass predicates.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

nb::object bucket_time_point(nb::handle created_at, nb::handle time_unit);
nb::object bucket_hour(nb::handle created_at);
nb::object get_time_unit_filter(nb::handle created_at, nb::handle time_unit);

// ({label: {"pass", "fail"}} overall, the same for first pass) of records with the four fields.
nb::tuple compute_yield_by_sn_area(nb::handle records, nb::handle bucket_fn);

// Predicates over {sernum: {area: [record mapping, ...]}}.
bool calculate_fpy(nb::handle sn_data_by_area);
bool calculate_overall(nb::handle sn_data_by_area);

}  // namespace orlith::analytics::py
