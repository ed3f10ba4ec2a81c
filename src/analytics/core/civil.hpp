// Calendar arithmetic on naive date-times (proleptic Gregorian, no time zone).
#pragma once

#include <cstdint>

namespace orlith::analytics::core {

// Converts between calendar fields, days since 1970-01-01 and microseconds since then, and derives
// weekdays and week numbers from them. The microsecond conversions rest on the two day
// conversions, and for valid fields each direction undoes the other. Dates before 1970 are
// negative counts, so divisions are adjusted to round down. Fields are not checked here: callers
// must pass a month from 1 to 12, since it also indexes a table.
struct DateTime {
    int year = 1, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
};

// Days since 1970-01-01 (H. Hinnant's days_from_civil).
constexpr int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February therefore
    // belong to the previous year.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // With March as month 0, 1 March gives day 0 and 1 April gives (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

constexpr DateTime civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives a year from 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    DateTime out;
    out.year = static_cast<int>(y + (m <= 2));
    out.month = static_cast<int>(m);
    out.day = static_cast<int>(d);
    return out;
}

constexpr int64_t kMicrosPerDay = 86'400'000'000LL;

// Microseconds since 1970-01-01 00:00:00; orders exactly like the fields.
constexpr int64_t to_micros(const DateTime& t) {
    const int64_t days =
        days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    return days * kMicrosPerDay +
           ((static_cast<int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1'000'000LL + t.microsecond;
}

constexpr DateTime from_micros(int64_t us) {
    int64_t days = us / kMicrosPerDay;
    int64_t rem = us % kMicrosPerDay;
    // Division truncates toward zero, so -1 first gives day 0 with remainder -1; the correction
    // makes it the last microsecond of 1969-12-31.
    if (rem < 0) {
        rem += kMicrosPerDay;
        --days;
    }
    DateTime t = civil_from_days(days);
    t.microsecond = static_cast<int>(rem % 1'000'000);
    rem /= 1'000'000;
    t.second = static_cast<int>(rem % 60);
    rem /= 60;
    t.minute = static_cast<int>(rem % 60);
    t.hour = static_cast<int>(rem / 60);
    return t;
}

// 0 = Monday ... 6 = Sunday.
constexpr int weekday_monday0(int64_t days_since_epoch) {
    // 1970-01-01 was a Thursday.
    const int64_t w = (days_since_epoch + 3) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

constexpr bool is_leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// 0-based day of the year.
constexpr int day_of_year(int y, int m, int d) {
    constexpr int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    return before[m - 1] + d - 1 + (m > 2 && is_leap(y) ? 1 : 0);
}

// strftime's %W: weeks start on Monday; days before the first Monday are week 0.
constexpr int monday_week_number(int y, int m, int d) {
    const int yday = day_of_year(y, m, d);
    const int wday = weekday_monday0(days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)));
    // 1 January 2023, a Sunday, gives (0 + 7 - 6) / 7 = 0; the Monday after it gives (1 + 7 - 0) /
    // 7 = 1.
    return (yday + 7 - wday) / 7;
}

}  // namespace orlith::analytics::core
