// Bucket labels: "%Y", "%Y-%m", "%Y-%W", "%Y-%m-%d" and "%Y-%m-%d %H:00".
#pragma once

#include <cstdint>
#include <string>

#include "civil.hpp"

namespace orlith::analytics::core {

enum class Unit : uint8_t { Year, Month, Week, Day, Hour };

// strftime format of a unit.
const char* format_of(Unit unit);

// Years whose labels this code writes itself; others go to the runtime's strftime.
constexpr bool native_year(int year) {
    return year >= 1000 && year <= 9999;
}

// An integer that orders like the label text (for four-digit years) and round-trips to it.
uint64_t key_of(Unit unit, const DateTime& t);
inline uint64_t key_of_micros(Unit unit, int64_t micros) {
    return key_of(unit, from_micros(micros));
}

// The label text of a key made by key_of with the same unit.
std::string text_of(Unit unit, uint64_t key);

}  // namespace orlith::analytics::core
