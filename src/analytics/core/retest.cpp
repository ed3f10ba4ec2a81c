#include "retest.hpp"

namespace orlith::analytics::core {

void RetestTally::add(const std::string& label, bool fpy_pass, bool pass, bool retested) {
    RetestCounts& c = buckets_[label];
    c.total += 1;
    if (!fpy_pass && pass) c.recovered += 1;
    if (!fpy_pass && !pass) c.still_failing += 1;
    if (fpy_pass && !pass) c.regressed += 1;
    if (retested) c.retested += 1;
}

}  // namespace orlith::analytics::core
