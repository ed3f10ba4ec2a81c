// What the question routes read from a request, on top of the request stage the trend routes share.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "request.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// The request stage of the trend routes, under this namespace.
using orlith::py::DbSession;
using orlith::py::err_answer;
using orlith::py::field;
using orlith::py::guarded;
using orlith::py::read_body;
using orlith::py::wall_clock;

inline const char* const kParamError = "DATA_VISUAL_PARAM_ERROR";

// The filter fields as /overall reads them.
struct FilterFields {
    nb::object duttype, machine, area;
    explicit FilterFields(nb::handle body);
};

// A window: both bounds, or none when the request lacks one.
struct Bounds {
    nb::object start, end;
    bool given() const;
};

// /overall's window: start_time, and end_time read as an end (a date alone covers its day).
Bounds overall_bounds(nb::handle body);
// /hourly's window: the 24 hours before end_time (read without is_end), now when it is missing.
Bounds hourly_bounds(nb::handle body);

// int(body.get(name, fallback)); empty when int() refuses the value. Values beyond 64 bits are clamped.
std::optional<long long> int_field(nb::handle body, const char* name, long long fallback);

// The conditions /overall filters by, for a window and the filter fields.
nb::list window_conditions(const Bounds& bounds, const FilterFields& filters);

// The success envelope with a message key of the question routes.
nb::object answer(const char* msg_key, nb::handle data, double start);

}  // namespace orlith::analytics::py
