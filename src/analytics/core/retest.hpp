// Per FPY bucket: how the units that failed their first pass ended, and how many were tested again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlith::analytics::core {

struct RetestCounts {
    int64_t total = 0, recovered = 0, still_failing = 0, regressed = 0, retested = 0;
};

class RetestTally {
public:
    // `units` units in the bucket of their earliest first record, all with these verdicts.
    void add(const std::string& label, bool fpy_pass, bool pass, bool retested, int64_t units = 1);
    // Labels ascending (code point order), each with its counts.
    const std::map<std::string, RetestCounts>& buckets() const { return buckets_; }

private:
    std::map<std::string, RetestCounts> buckets_;
};

}  // namespace orlith::analytics::core
