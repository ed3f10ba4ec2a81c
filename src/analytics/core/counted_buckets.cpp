/*
 * Reads day and hour buckets from text or packed numbers and adds up unit counts under label keys.
 * Both readers end in the same calendar check, so an accepted time has a native year and a real
 * date. CountedBuckets then files each row twice, by its first time and by its last.
 */
#include "counted_buckets.hpp"

namespace orlith::analytics::core {

namespace {

// The caller must have checked that the n characters exist; on failure `out` may hold a partial
// number.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

int days_in_month(int y, int m) {
    constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

bool valid_bucket(const DateTime& t) {
    return native_year(t.year) && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23;
}

}  // namespace

std::optional<DateTime> parse_bucket_time(std::string_view text, bool with_hour) {
    if (text.size() != (with_hour ? 13u : 10u) || text[4] != '-' || text[7] != '-') return std::nullopt;
    DateTime t;
    if (!digits(text, 0, 4, t.year) || !digits(text, 5, 2, t.month) || !digits(text, 8, 2, t.day))
        return std::nullopt;
    if (with_hour && (text[10] != ' ' || !digits(text, 11, 2, t.hour))) return std::nullopt;
    if (!valid_bucket(t)) return std::nullopt;
    return t;
}

std::optional<DateTime> bucket_of_number(int64_t number, bool with_hour) {
    if (number < 0) return std::nullopt;
    DateTime t;
    if (with_hour) {
        // Fields are taken off from the right: 2024031507 leaves hour 7, then day 15, month 3 and
        // year 2024.
        t.hour = static_cast<int>(number % 100);
        number /= 100;
    }
    t.day = static_cast<int>(number % 100);
    t.month = static_cast<int>(number / 100 % 100);
    const int64_t year = number / 10000;
    // Tested before the cast, which could otherwise turn a huge number into a plausible year.
    if (year > 9999) return std::nullopt;
    t.year = static_cast<int>(year);
    if (!valid_bucket(t)) return std::nullopt;
    return t;
}

void CountedBuckets::add(const DateTime& first, bool fpy_pass, const DateTime& last, bool pass,
                         int64_t units) {
    // By month, 5 units first seen in January and last seen in February add 5 to January's
    // first-pass counts and 5 to February's overall counts.
    Counts& fpy = buckets_[key_of(unit_, first)].fpy;
    (fpy_pass ? fpy.pass : fpy.fail) += units;
    Counts& overall = buckets_[key_of(unit_, last)].overall;
    (pass ? overall.pass : overall.fail) += units;
}

}  // namespace orlith::analytics::core
