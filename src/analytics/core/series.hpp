// The ten numeric series of a trend chart, one entry per bucket.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orlith::analytics::core {

struct Counts {
    int64_t pass = 0, fail = 0;
};

struct Bucket {
    Counts overall, fpy;
};

// A rate: a float, or empty for "no units" (written as the integer 0).
using Rate = std::optional<double>;

// One verdict's series: counts per bucket, the bucket's rate and the rate of all buckets so far.
struct Series {
    std::vector<int64_t> pass, fail, total;
    std::vector<Rate> rate, cumulative;
};

struct Trend {
    Series overall, fpy;
};

// Buckets in axis order; cumulative rates run from the first bucket.
Trend build_trend(const std::vector<Bucket>& buckets);

}  // namespace orlith::analytics::core
