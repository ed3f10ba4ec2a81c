/*
 * Computes both rates of each row before sorting, because the comparison reads them. A row without
 * units has empty rates, which compare as 0 and so sort among the worst.
 */
#include "stations.hpp"

#include <algorithm>
#include <tuple>

#include "rates.hpp"

namespace orlith::analytics::core {

void rank_stations(std::vector<StationRow>& rows) {
    for (StationRow& r : rows) {
        r.fpy_rate = percent(r.fpy_pass, r.units);
        r.yield_rate = percent(r.pass, r.units);
    }
    std::sort(rows.begin(), rows.end(), [](const StationRow& a, const StationRow& b) {
        return std::tuple(a.yield_rate.value_or(0.0), a.fpy_rate.value_or(0.0), std::string_view(a.name)) <
               std::tuple(b.yield_rate.value_or(0.0), b.fpy_rate.value_or(0.0), std::string_view(b.name));
    });
}

}  // namespace orlith::analytics::core
