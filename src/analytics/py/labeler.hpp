// Labels of the module's own bucket functions, made natively where the runtime would give the same text.
#pragma once

#include <nanobind/nanobind.h>

#include "core/labels.hpp"

namespace orlith::py {

namespace nb = nanobind;

// The unit a time-unit value selects: exact "year", "month" or "week", else daily.
labels::Unit unit_of(nb::handle time_unit);

// Label text of a time, or none for an empty one.
nb::object label_of(nb::handle created_at, labels::Unit unit);
// The same for a time already known to be non-empty.
nb::object label_of_given(nb::handle created_at, labels::Unit unit);

}  // namespace orlith::py
