// What /units can list beyond one bucket's verdict: the units of a failing step, of a station, of a
// retest outcome; and the order of the whole list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit_page.hpp"

namespace orlith::analytics::core {

// How a unit ended in /retest's terms.
enum class RetestOutcome : uint8_t { Recovered, StillFailing, Regressed, Retested };
// Which column a station names, as /stations lists them.
enum class StationKind : uint8_t { Machine, Duttype };
enum class UnitSortKey : uint8_t { Sernum, Duttype, Machine, Records, FirstAt, LastAt };

std::optional<RetestOutcome> retest_outcome_of(std::string_view word);
std::optional<StationKind> station_kind_of(std::string_view word);
std::optional<UnitSortKey> sort_key_of(std::string_view word);
const char* column_of(StationKind kind);

struct UnitOrder {
    UnitSortKey key = UnitSortKey::Sernum;
    bool descending = false;
};

// One unit of the list with what it may be sorted by.
struct UnitKeys {
    std::string sernum;
    std::string text;    // duttype or machine of its latest record ("" for none); a time as its text
    int64_t number = 0;  // records
};

// The units in `order`, ties by serial number (code points), each serial number once; then `limit` of
// them from `offset` on.
UnitPage sorted_page(std::vector<UnitKeys> units, UnitOrder order, int64_t offset, int64_t limit);

}  // namespace orlith::analytics::core
