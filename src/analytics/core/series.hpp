// The ten numeric series of a trend chart, one entry per bucket.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orlith::series {

struct Counts {
    int64_t pass = 0, fail = 0;
};

struct Bucket {
    Counts overall, fpy;
};

// A rate: a float, or empty for "no units" (written as the integer 0).
using Rate = std::optional<double>;

struct Trend {
    std::vector<int64_t> pass_count, fail_count, total_count;
    std::vector<Rate> yield_rate, cumulative_yield;
    std::vector<int64_t> fpy_pass_count, fpy_fail_count, fpy_total_count;
    std::vector<Rate> fpy_rate, fpy_cumulative_yield;
};

// Buckets in axis order; cumulative rates run from the first bucket.
Trend build(const std::vector<Bucket>& buckets);

}  // namespace orlith::series
