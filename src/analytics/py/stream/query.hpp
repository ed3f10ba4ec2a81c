// The queries of the routes: the streamed window of records, the filter options and the defect counts.
#pragma once

#include <nanobind/nanobind.h>

#include "core/defect.hpp"
#include "py/stream/window.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// The four columns the classification reads, in time order, streamed into the window.
void feed_window(nb::handle db, nb::handle conditions, Window& window);

// The model's query, bounded by the times that are given.
nb::object options_query(nb::handle db, nb::handle start_time, nb::handle end_time);
// The distinct non-empty values of a column in the query, in the database's order.
nb::list option_values(nb::handle query, const char* column);

// Failing records per (area, step), grouped by the database.
core::DefectTable defect_table(nb::handle db, nb::handle conditions);

}  // namespace orlith::analytics::py
