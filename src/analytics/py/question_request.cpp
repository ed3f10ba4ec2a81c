/*
 * Turns the body of a question request into the values its query needs: window bounds, filter
 * fields and integers. The window readers keep whatever parse_datetime returns, so given() has to
 * confirm both bounds before they are used. The bounds and filters then go together into the list
 * of query conditions, and the finished data is wrapped in the success envelope.
 */
#include "question_request.hpp"

#include <climits>

#include "api.hpp"
#include "edge/checked.hpp"
#include "host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

FilterFields::FilterFields(nb::handle body)
    : duttype(field(body, "duttype", nb::str(""))),
      machine(field(body, "machine", nb::str(""))),
      area(field(body, "area", nb::str(""))) {}

bool Bounds::given() const {
    return edge::truth(start) && edge::truth(end);
}

Bounds overall_bounds(nb::handle body) {
    Bounds b;
    b.start = orlith::py::parse_datetime(field(body, "start_time", nb::str("")), nb::bool_(false));
    b.end = orlith::py::parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(true));
    return b;
}

Bounds hourly_bounds(nb::handle body) {
    const orlith::py::Host& h = orlith::py::host();
    Bounds b;
    b.end = orlith::py::parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(false));
    if (!edge::truth(b.end)) b.end = edge::call(h.datetime.attr("now"));
    b.start = b.end - h.timedelta("hours"_a = 24);
    return b;
}

std::optional<long long> int_field(nb::handle body, const char* name, long long fallback) {
    nb::object value = field(body, name, nb::int_(fallback));
    nb::object number;
    try {
        // Calling Python's own int keeps its rules: "20" gives 20, 3.9 gives 3, and "abc" ends as
        // an empty optional.
        number = edge::call(nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)), value);
    } catch (nb::python_error& e) {
        if (e.matches(PyExc_TypeError) || e.matches(PyExc_ValueError) || e.matches(PyExc_OverflowError))
            return std::nullopt;
        // Other errors are not the value's fault and must reach the caller.
        throw;
    }
    int overflow = 0;
    const long long v = edge::as_long_long(number, overflow);
    // Clamping keeps the sign, so a caller's test for negative values still holds.
    if (overflow) return overflow > 0 ? LLONG_MAX : LLONG_MIN;
    return v;
}

nb::list window_conditions(const Bounds& bounds, const FilterFields& filters) {
    return orlith::py::build_filter_conditions(bounds.start, bounds.end, filters.duttype, filters.machine,
                                               filters.area);
}

nb::object answer(const char* msg_key, nb::handle data, double start) {
    return orlith::py::ok(nb::str(msg_key), data, nb::float_(start), nb::kwargs());
}

}  // namespace orlith::analytics::py
