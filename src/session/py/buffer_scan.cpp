/*
 * Translates between positions in the whole buffer and positions in its visible text, which starts
 * after skip_.
 */
#include "py/buffer_scan.hpp"

#include <algorithm>

namespace orlith::session::py {

TextWindow BufferScan::next(std::size_t longest) {
    const std::size_t total = state_.index.total();
    // The subtraction is unsigned and would wrap if fewer than skip_ code points were there.
    const std::size_t length = total > skip_ ? total - skip_ : 0;
    const auto window = cursor_.plan(state_.generation, length, longest);
    if (!window.search) return TextWindow();
    cursor_.searched(window.end);
    return TextWindow(state_.pieces(skip_ + window.begin, skip_ + window.end));
}

nb::object BufferScan::tail(std::size_t count) const {
    const std::size_t total = state_.index.total();
    // Never reaches into the skipped start: total 100, skip_ 20 and count 90 give max(20, 10) =
    // 20.
    const std::size_t begin = std::max(skip_, total > count ? total - count : 0);
    return state_.text(std::min(begin, total), total);
}

}  // namespace orlith::session::py
