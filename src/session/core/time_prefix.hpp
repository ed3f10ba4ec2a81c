// The time prefix of logged lines: local time of day as HH:MM:SS.mmm|.
#pragma once

#include <string>

namespace orlith::session::core {

// The prefix for the current local wall-clock time.
std::string time_prefix_now();

}  // namespace orlith::session::core
