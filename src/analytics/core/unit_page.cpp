/*
 * Sorts and deduplicates serial numbers, then moves one slice of them into a page whose total
 * counts the distinct values, not the ones given.
 */
#include "unit_page.hpp"

#include <algorithm>

namespace orlith::analytics::core {

std::vector<std::string> sorted_distinct(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
}

UnitPage page_of(std::vector<std::string> sernums, int64_t offset, int64_t limit) {
    UnitPage out;
    sernums = sorted_distinct(std::move(sernums));
    out.total = static_cast<int64_t>(sernums.size());
    if (offset < 0) offset = 0;
    if (limit < 0) limit = 0;
    if (offset >= out.total) return out;
    // Cutting limit to total before adding keeps a huge limit from overflowing: total 5, offset 3,
    // limit 10 gives end = min(5, 3 + 5) = 5, so two serials.
    const int64_t end = std::min(out.total, offset + std::min(limit, out.total));
    out.sernums.assign(std::make_move_iterator(sernums.begin() + offset),
                       std::make_move_iterator(sernums.begin() + end));
    return out;
}

}  // namespace orlith::analytics::core
