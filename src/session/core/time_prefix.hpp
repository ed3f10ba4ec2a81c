// The time prefix of logged lines: local time of day as HH:MM:SS.mmm|.
#pragma once

#include <string>

namespace orlith::session::core {

inline constexpr std::size_t kTimePrefixLength = 13;

// Milliseconds are the leading three digits of the microseconds (truncated).
std::string format_time_prefix(int hour, int minute, int second,
                               int microsecond);

// The prefix for the current local wall-clock time.
std::string time_prefix_now();

} // namespace orlith::session::core
