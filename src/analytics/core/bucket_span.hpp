// The time span one bucket label stands for: the inverse of the label formats.
#pragma once

#include <optional>
#include <string_view>

#include "civil.hpp"
#include "labels.hpp"

namespace orlith::analytics::core {

// First and last microsecond whose label is `label` (both inclusive).
struct BucketSpan {
    DateTime first, last;
};

// Empty when `label` is not a label the unit's format writes for a four-digit year (including a week
// number that has no day in its year).
std::optional<BucketSpan> span_of_label(Unit unit, std::string_view label);

}  // namespace orlith::analytics::core
