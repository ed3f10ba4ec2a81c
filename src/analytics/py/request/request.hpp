// The request stage: the body, its fields, and the window and filters the handlers share, each read once.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

// request.json, an empty value read as an empty mapping.
nb::object read_body();
// body.get(name, default): a body that is no mapping fails as it would in the runtime. Every field of a
// request is read here, and a text beyond the bounds of core/field_bounds.hpp throws FieldRefused (the
// 400 envelope), the time texts start_time and end_time alone excepted.
nb::object field(nb::handle body, const char* name, nb::handle fallback);

// A time text as a naive datetime, or none; a date-only end covers its day up to 23:59:59.
nb::object parse_datetime(nb::handle time_str, nb::handle is_end);
// Filter text split on blanks, commas and semicolons, empty parts dropped.
nb::list split_multi_values(nb::handle value);

// start_time and end_time of a body, parsed (the end of a date-only text at the end of its day).
struct TimeWindow {
    nb::object start, end;
    static TimeWindow read(nb::handle body);
    // Both bounds given, as the routes that require them check.
    bool complete() const;
};

// The filter texts duttype, machine and area of a body, "" when absent.
struct Filters {
    nb::object duttype, machine, area;
    static Filters read(nb::handle body);
};

}  // namespace orlith::analytics::py
