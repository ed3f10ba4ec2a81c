/*
 * Computes each area's mean position, sorts the areas by that mean and then by name, and rounds
 * the means last, so the order rests on the unrounded sums and counts.
 */
#include "area_order.hpp"

#include <algorithm>

#include "rates.hpp"

namespace orlith::analytics::core {

void order_areas(std::vector<AreaPlace>& areas) {
    for (AreaPlace& a : areas)
        a.position = a.units > 0 ? static_cast<double>(a.position_sum) / static_cast<double>(a.units) : 0.0;
    // Compared as exact fractions, so that rounding cannot reorder two close areas.
    std::sort(areas.begin(), areas.end(), [](const AreaPlace& a, const AreaPlace& b) {
        // Cross-multiplied: 1/3 against 2/5 gives 5 < 6, so 1/3 comes first; 128 bits hold any
        // product of two int64 values, and an area without units divides by 1.
        const __int128 l = static_cast<__int128>(a.position_sum) * std::max<int64_t>(b.units, 1);
        const __int128 r = static_cast<__int128>(b.position_sum) * std::max<int64_t>(a.units, 1);
        if (l != r) return l < r;
        return a.area < b.area;
    });
    for (AreaPlace& a : areas) a.position = round2(a.position);
}

}  // namespace orlith::analytics::core
