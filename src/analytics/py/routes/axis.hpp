// The axis of a trend chart: its labels in order, each with the unit counts the window gave it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

#include "core/counted_buckets.hpp"
#include "core/series.hpp"
#include "py/stream/policy.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

class Axis {
public:
    // The labels a window counted, ascending (the overall trend).
    static Axis counted(const Policy& p);
    // Every hour from start to end, both included (the hourly trend).
    static Axis hours(nb::handle start, nb::handle end);

    // The labels of units counted in the database, ascending.
    static Axis counted(const core::CountedBuckets& c);

    const nb::list& labels() const { return labels_; }
    // Counts at each label, in axis order.
    std::vector<core::Bucket> counts(const Policy& p) const;
    std::vector<core::Bucket> counts(const core::CountedBuckets& c) const;

private:
    // label: its text or object; native: whether `key` is its native key.
    void add(nb::object label, bool native, uint64_t key);

    nb::list labels_;
    std::vector<uint64_t> keys_;
    bool native_ = true;  // every label has a native key
};

}  // namespace orlith::analytics::py
