/*
 * Turns a bucket label back into the time it covers. The year is read first because every unit's
 * label starts with it, then the unit decides which length, separators and numbers are accepted.
 * Day-based units build a half-open range of day numbers, which days_span turns into inclusive
 * microseconds; hours compute their microseconds directly. A label that fails a check gives an
 * empty result.
 */
#include "bucket_span.hpp"

#include <cstdint>

namespace orlith::analytics::core {

namespace {

// Exactly `n` digits at `pos`, as a number; -1 otherwise.
int digits(std::string_view s, size_t pos, size_t n) {
    if (pos + n > s.size()) return -1;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

int days_in_month(int y, int m) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

int64_t day_number(int y, int m, int d) {
    return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// [first_day, end_day) as days since the epoch -> inclusive microsecond span.
BucketSpan days_span(int64_t first_day, int64_t end_day) {
    // The end day is excluded, so its midnight minus one microsecond is the last instant inside
    // the span.
    return {from_micros(first_day * kMicrosPerDay), from_micros(end_day * kMicrosPerDay - 1)};
}

}  // namespace

std::optional<BucketSpan> span_of_label(Unit unit, std::string_view s) {
    const int y = digits(s, 0, 4);
    if (y < 0 || !native_year(y)) return std::nullopt;
    auto dash = [&](size_t pos) { return pos < s.size() && s[pos] == '-'; };
    switch (unit) {
        case Unit::Year:
            if (s.size() != 4) return std::nullopt;
            // For 9999 the end is 1 January 10000, which serves as a bound and is never returned
            // itself.
            return days_span(day_number(y, 1, 1), day_number(y + 1, 1, 1));
        case Unit::Month: {
            const int m = digits(s, 5, 2);
            if (s.size() != 7 || !dash(4) || m < 1 || m > 12) return std::nullopt;
            return days_span(day_number(y, m, 1), day_number(y, m, 1) + days_in_month(y, m));
        }
        case Unit::Week: {
            const int w = digits(s, 5, 2);
            if (s.size() != 7 || !dash(4) || w < 0 || w > 53) return std::nullopt;
            const int64_t jan1 = day_number(y, 1, 1), next_jan1 = day_number(y + 1, 1, 1);
            // Days before the first Monday are week 00.
            const int64_t monday1 = jan1 + (7 - weekday_monday0(jan1)) % 7;
            // 2023 began on a Sunday, so week 00 is 1 January alone and week 01 runs from 2 to 8
            // January.
            const int64_t first = w == 0 ? jan1 : monday1 + 7 * (w - 1);
            // The last week is cut at New Year because numbering restarts there: week 52 of 2023
            // is 25 to 31 December.
            const int64_t end = w == 0 ? monday1 : std::min(first + 7, next_jan1);
            // Rejects weeks without a day: week 00 of 2024, which began on a Monday, or week 53 of
            // 2023.
            if (first >= end) return std::nullopt;
            return days_span(first, end);
        }
        case Unit::Day:
        case Unit::Hour: {
            const int m = digits(s, 5, 2), d = digits(s, 8, 2);
            // The month range is tested before days_in_month, which uses the month as a table
            // index.
            if (!dash(4) || !dash(7) || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m))
                return std::nullopt;
            const int64_t day = day_number(y, m, d);
            if (unit == Unit::Day) {
                if (s.size() != 10) return std::nullopt;
                return days_span(day, day + 1);
            }
            const int h = digits(s, 11, 2);
            if (s.size() != 16 || s[10] != ' ' || h < 0 || h > 23 || s.substr(13) != ":00")
                return std::nullopt;
            const int64_t first = day * kMicrosPerDay + h * 3'600'000'000LL;
            return BucketSpan{from_micros(first), from_micros(first + 3'600'000'000LL - 1)};
        }
    }
    return std::nullopt;
}

}  // namespace orlith::analytics::core
