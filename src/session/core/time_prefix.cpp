/*
 * Reads the wall clock and formats its local time of day as a log prefix.
 */
#include "core/time_prefix.hpp"

#include <cstdio>
#include <ctime>

namespace orlith::session::core {

namespace {

// Milliseconds are the leading three digits of the microseconds (truncated).
std::string format_time_prefix(int hour, int minute, int second, int microsecond) {
    char text[32];
    // The division cannot round up to a fourth digit: 999999 microseconds print as 999.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d|", hour, minute, second, microsecond / 1000);
    return text;
}

}  // namespace

std::string time_prefix_now() {
    timespec now{};
    // Seconds and fraction come from this one reading, so they cannot disagree across a second
    // boundary.
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    return format_time_prefix(local.tm_hour, local.tm_min, local.tm_sec,
                              static_cast<int>(now.tv_nsec / 1000));
}

}  // namespace orlith::session::core
