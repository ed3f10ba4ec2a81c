/*
 * Finds the chunk of a code point and plans the range each repeated search covers.
 */
#include "core/part_index.hpp"

#include <algorithm>

namespace orlith::session::core {

PartIndex::Position PartIndex::locate(std::size_t pos) const {
    // Ends equal to pos are passed over, and empty chunks with them: with ends 3, 3, 8, position 3
    // is part 2, offset 0.
    const auto it = std::upper_bound(ends_.begin(), ends_.end(), pos);
    const std::size_t part = static_cast<std::size_t>(it - ends_.begin());
    return {part, pos - part_begin(part)};
}

ScanCursor::Window ScanCursor::plan(std::uint64_t generation, std::size_t length, std::size_t longest) {
    if (generation != generation_ || length < scanned_) {
        generation_ = generation;
        scanned_ = 0;
        first_ = true;
    }
    if (!first_ && length == scanned_) return {false, 0, 0};
    // With 10 scanned and a longest phrase of 4, the search begins at 7.
    const std::size_t back = longest > 0 ? longest - 1 : 0;
    const std::size_t begin = scanned_ > back ? scanned_ - back : 0;
    return {true, begin, length};
}

}  // namespace orlith::session::core
