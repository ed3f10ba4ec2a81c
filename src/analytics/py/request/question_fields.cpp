/*
 * Reads request fields that need rules of their own: a window counted back from its end, and an
 * integer whose refusal is an empty optional instead of an exception.
 */
#include "py/request/question_fields.hpp"

#include <climits>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/conditions.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

TimeWindow hourly_window(nb::handle body) {
    const Host& h = host();
    TimeWindow w;
    w.end = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(false));
    // An unreadable end_time parses to None, so it too becomes now.
    if (!edge::truth(w.end)) w.end = edge::call(h.datetime.attr("now"));
    w.start = w.end - h.timedelta("hours"_a = 24);
    return w;
}

std::optional<long long> int_field(nb::handle body, const char* name, long long fallback) {
    nb::object value = field(body, name, nb::int_(fallback));
    nb::object number;
    try {
        number = nb::int_(value);
    } catch (nb::python_error& e) {
        // int() raises these for None, "abc" and infinity in turn; other exceptions propagate.
        if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError))
            return std::nullopt;
        throw;
    }
    int overflow = 0;
    const long long v = edge::as_long_long(number, overflow);
    // overflow carries the sign: 2**70 gives LLONG_MAX, -2**70 gives LLONG_MIN.
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

nb::list window_conditions(const TimeWindow& window, const Filters& filters) {
    return build_filter_conditions(window.start, window.end, filters.duttype, filters.machine, filters.area);
}

}  // namespace orlith::analytics::py
