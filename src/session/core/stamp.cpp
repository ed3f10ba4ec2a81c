/*
 * Stamps text in two passes, finding the insertion points first so that the output can be
 * allocated once at its exact size.
 */
#include "core/stamp.hpp"

namespace orlith::session::core {

std::u32string stamp(std::u32string_view data, std::string_view prefix,
                     bool line_start) {
    std::vector<std::size_t> points;
    stamp_points(data.data(), data.size(), line_start, points);
    // Three code units, one point and a 13-character prefix give 3 + 1 * 13 = 16.
    std::u32string out(data.size() + points.size() * prefix.size(), U'\0');
    stamp_copy(data.data(), data.size(), points, prefix, out.data());
    return out;
}

} // namespace orlith::session::core
