/*
 * Works out where a long trace is cut, within one entry and across the list, and words the marks
 * that stand for what is left out.
 */
#include "core/trace_cut.hpp"

namespace orlith::analytics::core {

EntryCut entry_cut(std::size_t n) {
    // 5000 characters keep 2048 at each end, which leaves 904 to cut.
    if (n <= kTraceEntryChars) return {n, 0};
    return {kTraceEntryChars / 2, kTraceEntryChars / 2};
}

DroppedEntries dropped_entries(const std::vector<std::size_t>& lengths) {
    std::size_t total = 0;
    for (std::size_t n : lengths) total += n;
    const std::size_t count = lengths.size();
    if (total <= kTraceChars) return {count, count};
    // Half the bound from each end.
    std::size_t first = 0, used = 0;
    while (first < count && used + lengths[first] <= kTraceChars / 2) used += lengths[first++];
    // Stopping at first keeps the two ends from overlapping. Five entries of 10000 keep one at
    // each end and drop [1, 4).
    std::size_t last = count;
    used = 0;
    while (last > first && used + lengths[last - 1] <= kTraceChars / 2) used += lengths[--last];
    return {first, last};
}

std::string cut_mark(std::size_t chars) {
    return "[... " + std::to_string(chars) + " characters cut ...]";
}

std::string dropped_mark(std::size_t entries) {
    return "[... " + std::to_string(entries) + " entries of the trace cut ...]\n";
}

}  // namespace orlith::analytics::core
