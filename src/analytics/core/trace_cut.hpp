// A failure's trace cut to a bounded size: a statement with millions of parameters must not print
// megabytes to standard error.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orlith::analytics::core {

// One entry of a trace (a frame, or an exception's message with the statement it names) and the whole
// trace, in characters.
inline constexpr std::size_t kTraceEntryChars = 4096;
inline constexpr std::size_t kTraceChars = 32768;

// What is printed of an entry: its first `head` and its last `tail` characters, with the cut mark
// between them when they are not the whole entry.
struct EntryCut {
    std::size_t head = 0, tail = 0;
    bool whole(std::size_t n) const { return head + tail == n; }
};
EntryCut entry_cut(std::size_t n);

// The entries [first, last) left out so that the others fit kTraceChars: the first entries (where the
// failure arose) and the last (what was raised) stay. Empty (first == last) when all fit.
struct DroppedEntries {
    std::size_t first = 0, last = 0;
};
DroppedEntries dropped_entries(const std::vector<std::size_t>& lengths);

// "[... 1234 characters cut ...]" inside an entry; a line "[... 12 entries of the trace cut ...]".
std::string cut_mark(std::size_t chars);
std::string dropped_mark(std::size_t entries);

}  // namespace orlith::analytics::core
