// What the question routes read from a request beyond the window and filters of /overall.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "py/request/request.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

inline const char* const kParamError = "DATA_VISUAL_PARAM_ERROR";

// /hourly's window: the 24 hours before end_time (read without is_end), now when it is missing.
TimeWindow hourly_window(nb::handle body);

// int(body.get(name, fallback)); empty when int() refuses the value. Values beyond 64 bits are clamped.
std::optional<long long> int_field(nb::handle body, const char* name, long long fallback);

// The conditions /overall filters by, for a window and the filter fields.
nb::list window_conditions(const TimeWindow& window, const Filters& filters);

}  // namespace orlith::analytics::py
