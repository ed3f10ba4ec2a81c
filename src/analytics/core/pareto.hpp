// Failing steps per area, largest first, with their shares of the area's failures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orlith::analytics::core {

struct ParetoEntry {
    std::string step;    // empty for the merged rest
    int64_t merged = 0;  // steps merged into this entry; 0 for a named step
    int64_t count = 0;   // failing records
    int64_t tested = 0;  // all records of the step(s)
    std::optional<double> share, cumulative_share, fail_rate;
};

struct ParetoArea {
    std::string area;
    int64_t failures = 0;
    std::vector<ParetoEntry> steps;
};

class ParetoBuilder {
public:
    // One (area, step) count; a null area comes in as "". Repeated pairs add up.
    void add(const std::string& area, const std::string& step, int64_t failed, int64_t tested);
    // Areas with failures ascending; at most `limit` named steps each, the rest as one merged entry.
    std::vector<ParetoArea> finish(int64_t limit);

private:
    std::map<std::string, std::map<std::string, std::pair<int64_t, int64_t>>> areas_;
};

}  // namespace orlith::analytics::core
