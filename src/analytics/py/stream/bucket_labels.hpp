// Labels of the module's own bucket functions, made natively where the runtime would give the same text.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "core/labels.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// The unit a time-unit value selects: exact "year", "month" or "week", else daily.
core::Unit unit_of(nb::handle time_unit);

// Label text of a time, or none for an empty one.
nb::object label_of(nb::handle created_at, core::Unit unit);
// The same for a time already known to be non-empty.
nb::object label_of_given(nb::handle created_at, core::Unit unit);

// Lets the classifier recognise the module's own labelling functions and label natively.
void register_labelers(nb::handle bucket_time_point_fn, nb::handle bucket_hour_fn);
// The unit of the module's own labelling functions (also bound with functools.partial); none for others.
std::optional<core::Unit> native_unit_of(nb::handle bucket_fn);

}  // namespace orlith::analytics::py
