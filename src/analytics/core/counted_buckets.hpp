// Unit counts that the database has already classified: per (first time, first-pass verdict, last time,
// overall verdict) a number of units, the times cut to a day ("YYYY-MM-DD", or the number YYYYMMDD) or an
// hour ("YYYY-MM-DD HH", or YYYYMMDDHH).
// Every label of a unit follows from its first or last day (or hour), so the labels are made here, where
// "%W" weeks come out exactly as the runtime's strftime writes them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "civil.hpp"
#include "labels.hpp"
#include "series.hpp"

namespace orlith::analytics::core {

// The fields of "YYYY-MM-DD" or, with_hour, "YYYY-MM-DD HH"; none for any other text or a four-digit year
// out of the native range.
std::optional<DateTime> parse_bucket_time(std::string_view text, bool with_hour);
// The same for the number YYYYMMDD or, with_hour, YYYYMMDDHH.
std::optional<DateTime> bucket_of_number(int64_t number, bool with_hour);

class CountedBuckets {
public:
    explicit CountedBuckets(Unit unit) : unit_(unit) {}

    // One row of the statement: `units` units first seen in `first` and last seen in `last`.
    void add(const DateTime& first, bool fpy_pass, const DateTime& last, bool pass, int64_t units);

    Unit unit() const { return unit_; }
    // Label key -> counts; keys order like the label texts.
    const std::map<uint64_t, Bucket>& by_label() const { return buckets_; }

private:
    Unit unit_;
    std::map<uint64_t, Bucket> buckets_;
};

}  // namespace orlith::analytics::core
