/*
 * Maps a time to an integer label key and a key back to its text. The key is the label's numbers
 * written side by side in decimal, so comparing keys compares labels without building strings. The
 * key does not record its unit: 202403 is March or week 3, so key_of and text_of must be given the
 * same one.
 */
#include "labels.hpp"

#include <cstdio>

namespace orlith::analytics::core {

const char* format_of(Unit unit) {
    switch (unit) {
        case Unit::Year:
            return "%Y";
        case Unit::Month:
            return "%Y-%m";
        case Unit::Week:
            return "%Y-%W";
        case Unit::Hour:
            return "%Y-%m-%d %H:00";
        case Unit::Day:
            break;
    }
    return "%Y-%m-%d";
}

// Each part after the year takes two digits, so 2024-03-15 07:00 becomes 2024031507. Hour keys of
// later years exceed 32 bits, hence the 64-bit type.
uint64_t key_of(Unit unit, const DateTime& t) {
    const uint64_t y = static_cast<uint64_t>(t.year);
    switch (unit) {
        case Unit::Year:
            return y;
        case Unit::Month:
            return y * 100 + static_cast<uint64_t>(t.month);
        case Unit::Week:
            // The week may be 0: 1 January 2023 gives 202300, written as "2023-00".
            return y * 100 + static_cast<uint64_t>(monday_week_number(t.year, t.month, t.day));
        case Unit::Hour:
            return ((y * 100 + static_cast<uint64_t>(t.month)) * 100 + static_cast<uint64_t>(t.day)) * 100 +
                   static_cast<uint64_t>(t.hour);
        case Unit::Day:
            break;
    }
    return (y * 100 + static_cast<uint64_t>(t.month)) * 100 + static_cast<uint64_t>(t.day);
}

std::string text_of(Unit unit, uint64_t key) {
    // The longest label of a four-digit year has 16 characters, so the buffer leaves room to
    // spare.
    char buf[32];
    int n = 0;
    switch (unit) {
        case Unit::Year:
            n = std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(key));
            break;
        case Unit::Month:
        case Unit::Week:
            n = std::snprintf(buf, sizeof buf, "%04u-%02u", static_cast<unsigned>(key / 100),
                              static_cast<unsigned>(key % 100));
            break;
        case Unit::Day:
            n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", static_cast<unsigned>(key / 10000),
                              static_cast<unsigned>(key / 100 % 100), static_cast<unsigned>(key % 100));
            break;
        case Unit::Hour:
            // Divided before the cast, because a whole hour key may not fit in an unsigned int.
            n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:00", static_cast<unsigned>(key / 1000000),
                              static_cast<unsigned>(key / 10000 % 100),
                              static_cast<unsigned>(key / 100 % 100), static_cast<unsigned>(key % 100));
            break;
    }
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace orlith::analytics::core
