/*
 * Adds weighted verdicts to counters per label; units that passed both times show only in total,
 * and retested overlaps the other counters.
 */
#include "retest.hpp"

namespace orlith::analytics::core {

void RetestTally::add(const std::string& label, bool fpy_pass, bool pass, bool retested, int64_t units) {
    RetestCounts& c = buckets_[label];
    c.total += units;
    if (!fpy_pass && pass) c.recovered += units;
    if (!fpy_pass && !pass) c.still_failing += units;
    if (fpy_pass && !pass) c.regressed += units;
    if (retested) c.retested += units;
}

}  // namespace orlith::analytics::core
