// The x axes of the trend answers from unit counts made in the database.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "core/counted_buckets.hpp"
#include "py/classify.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// Every label that holds a count, ascending, as the overall trend lists them.
orlith::py::Axis sorted_axis(const core::CountedBuckets& counts);

// Counts at the label keys of a fixed axis, zero where nothing was counted.
std::vector<series::Bucket> counts_at(const core::CountedBuckets& counts, const std::vector<uint64_t>& keys);

}  // namespace orlith::analytics::py
