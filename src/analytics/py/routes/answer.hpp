// The data of the trend and defect answers, shaped as the charts read them.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "core/defect.hpp"
#include "core/series.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// The axis under `axis_key`, and the counts, rates and cumulative yields of the buckets in axis order.
nb::dict trend_data(const char* axis_key, nb::handle axis_labels, const std::vector<core::Bucket>& buckets);

// Areas, failing step names, counts per area and the longest name's length.
nb::dict defect_data(const core::DefectTable& table);

}  // namespace orlith::analytics::py
