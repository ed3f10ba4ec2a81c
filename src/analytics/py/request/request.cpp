#include "py/request/request.hpp"

#include <cstring>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/bounds.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// strptime with one format; none when the text does not fit it.
nb::object strptime_or_none(nb::handle text, const char* format) {
    try {
        return host().datetime.attr("strptime")(text, format);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return nb::none();
    }
}

// The time texts are parsed and never reach the database: what they cost is a small multiple of their
// length, and the routes say what an unreadable one means (no bound, or now), at any length.
bool is_time_field(const char* name) {
    return std::strcmp(name, "start_time") == 0 || std::strcmp(name, "end_time") == 0;
}

}  // namespace

nb::object read_body() {
    // A request without any body is an empty mapping; the framework would refuse it for lacking a JSON
    // content type. Bodies that are there are the framework's to parse (and to refuse).
    nb::handle request = host().request;
    nb::object raw = request.attr("get_data")("cache"_a = true);
    if (PyBytes_Check(raw.ptr()) && PyBytes_GET_SIZE(raw.ptr()) == 0) return nb::dict();
    nb::object body = edge::getattr(request, "json");
    if (!edge::truth(body)) return nb::dict();
    return body;
}

nb::object field(nb::handle body, const char* name, nb::handle fallback) {
    nb::object value = body.attr("get")(name, fallback);
    if (!is_time_field(name)) check_field_bounds(value);
    return value;
}

nb::object parse_datetime(nb::handle time_str, nb::handle is_end) {
    if (!edge::truth(time_str)) return nb::none();
    // Only the part before the first "." is kept: split once, not at every dot of a long text.
    nb::object text = time_str.attr("replace")("T", " ").attr("replace")("Z", "").attr("split")(".", 1)[0];
    nb::object parsed = strptime_or_none(text, "%Y-%m-%d %H:%M:%S");
    if (!parsed.is_none()) return parsed;
    parsed = strptime_or_none(text, "%Y-%m-%d");
    if (parsed.is_none() || !edge::truth(is_end)) return parsed;
    return parsed.attr("replace")("hour"_a = 23, "minute"_a = 59, "second"_a = 59);
}

nb::list split_multi_values(nb::handle value) {
    nb::list out;
    if (!edge::truth(value)) return out;
    for (nb::handle part : host().separators.attr("split")(value))
        if (edge::truth(part)) out.append(part);
    return out;
}

TimeWindow TimeWindow::read(nb::handle body) {
    TimeWindow w;
    w.start = parse_datetime(field(body, "start_time", nb::str("")), nb::bool_(false));
    w.end = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(true));
    return w;
}

bool TimeWindow::complete() const {
    return edge::truth(start) && edge::truth(end);
}

Filters Filters::read(nb::handle body) {
    Filters f;
    f.duttype = field(body, "duttype", nb::str(""));
    f.machine = field(body, "machine", nb::str(""));
    f.area = field(body, "area", nb::str(""));
    return f;
}

}  // namespace orlith::analytics::py
