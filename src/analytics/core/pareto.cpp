/*
 * Sums failed and tested counts per area and step, then turns each area that has failures into a
 * ranked list with shares. add may be called in any order; finish ranks, merges what exceeds the
 * limit and empties the builder, so a second finish without new counts returns nothing.
 */
#include "pareto.hpp"

#include <algorithm>

#include "rates.hpp"

namespace orlith::analytics::core {

void ParetoBuilder::add(const std::string& area, const std::string& step, int64_t failed, int64_t tested) {
    auto& counts = areas_[area][step];
    counts.first += failed;
    counts.second += tested;
}

std::vector<ParetoArea> ParetoBuilder::finish(int64_t limit) {
    std::vector<ParetoArea> out;
    for (auto& [area, steps] : areas_) {
        std::vector<ParetoEntry> named;
        int64_t failures = 0;
        for (const auto& [step, counts] : steps) {
            if (counts.first <= 0) continue;
            ParetoEntry e;
            e.step = step;
            e.count = counts.first;
            e.tested = counts.second;
            failures += e.count;
            named.push_back(std::move(e));
        }
        if (named.empty()) continue;
        // Byte order of UTF-8 is code point order: ties read the same on every database.
        std::stable_sort(named.begin(), named.end(), [](const ParetoEntry& a, const ParetoEntry& b) {
            return a.count != b.count ? a.count > b.count : a.step < b.step;
        });
        // A negative limit keeps every failing step by name. With limit 2 and counts 5, 3, 1, 1,
        // the last two become one entry with merged 2 and count 2.
        if (limit >= 0 && static_cast<int64_t>(named.size()) > limit) {
            ParetoEntry rest;
            for (auto it = named.begin() + limit; it != named.end(); ++it) {
                rest.merged += 1;
                rest.count += it->count;
                rest.tested += it->tested;
            }
            named.erase(named.begin() + limit, named.end());
            named.push_back(std::move(rest));
        }
        // Runs after the merge, so the merged entry gets its shares too and the last cumulative
        // share comes to 100.
        int64_t running = 0;
        for (ParetoEntry& e : named) {
            running += e.count;
            e.share = percent(e.count, failures);
            e.cumulative_share = percent(running, failures);
            e.fail_rate = percent(e.count, e.tested);
        }
        out.push_back(ParetoArea{area, failures, std::move(named)});
    }
    areas_.clear();
    return out;
}

}  // namespace orlith::analytics::core
