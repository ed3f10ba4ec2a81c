/*
 * Translates words into enum values and cuts one page out of a list of units. Words have to match
 * exactly, and an unknown one gives nullopt. sorted_page works on its own copy of the list: it
 * removes duplicates, applies the order, and moves out the serial numbers of the requested range,
 * while total counts the whole list after duplicates are gone.
 */
#include "unit_choice.hpp"

#include <algorithm>
#include <tuple>

namespace orlith::analytics::core {

std::optional<RetestOutcome> retest_outcome_of(std::string_view word) {
    if (word == "recovered") return RetestOutcome::Recovered;
    if (word == "still_failing") return RetestOutcome::StillFailing;
    if (word == "regressed") return RetestOutcome::Regressed;
    if (word == "retested") return RetestOutcome::Retested;
    return std::nullopt;
}

std::optional<StationKind> station_kind_of(std::string_view word) {
    if (word == "machine") return StationKind::Machine;
    if (word == "duttype") return StationKind::Duttype;
    return std::nullopt;
}

std::optional<UnitSortKey> sort_key_of(std::string_view word) {
    if (word == "sernum") return UnitSortKey::Sernum;
    if (word == "duttype") return UnitSortKey::Duttype;
    if (word == "machine") return UnitSortKey::Machine;
    if (word == "records") return UnitSortKey::Records;
    if (word == "first_at") return UnitSortKey::FirstAt;
    if (word == "last_at") return UnitSortKey::LastAt;
    return std::nullopt;
}

const char* column_of(StationKind kind) {
    return kind == StationKind::Duttype ? "duttype" : "machine";
}

UnitPage sorted_page(std::vector<UnitKeys> units, UnitOrder order, int64_t offset, int64_t limit) {
    // unique drops only neighbouring duplicates, so equal serial numbers have to be brought
    // together first.
    std::sort(units.begin(), units.end(),
              [](const UnitKeys& a, const UnitKeys& b) { return a.sernum < b.sernum; });
    units.erase(std::unique(units.begin(), units.end(),
                            [](const UnitKeys& a, const UnitKeys& b) { return a.sernum == b.sernum; }),
                units.end());
    if (order.key != UnitSortKey::Sernum || order.descending) {
        const bool numeric = order.key == UnitSortKey::Records;
        const bool by_sernum = order.key == UnitSortKey::Sernum;
        // Stable on the serial-number order, so ties keep it whichever way the key runs.
        std::stable_sort(units.begin(), units.end(), [&](const UnitKeys& a, const UnitKeys& b) {
            // Descending order swaps the operands instead of negating the result. Equal keys then
            // still compare as equal, which a strict ordering requires and which leaves ties in
            // serial-number order.
            const UnitKeys& lo = order.descending ? b : a;
            const UnitKeys& hi = order.descending ? a : b;
            if (by_sernum) return lo.sernum < hi.sernum;
            if (numeric) return lo.number < hi.number;
            return lo.text < hi.text;
        });
    }
    UnitPage out;
    out.total = static_cast<int64_t>(units.size());
    if (offset < 0) offset = 0;
    if (limit < 0) limit = 0;
    // An offset past the end gives an empty page that still carries the total.
    if (offset >= out.total) return out;
    // Capping limit at the total first keeps the addition from overflowing for a huge limit. With
    // total 10, offset 8 and limit 5, end is 10 and two units are returned.
    const int64_t end = std::min(out.total, offset + std::min(limit, out.total));
    for (int64_t i = offset; i < end; ++i) out.sernums.push_back(std::move(units[i].sernum));
    return out;
}

}  // namespace orlith::analytics::core
