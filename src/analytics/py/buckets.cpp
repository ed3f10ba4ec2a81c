/*
 * Turns a record time into the text of its time bucket, and builds the matching host().func
 * expressions for queries. Plain date-times in the native year range are labelled in C++; other
 * values go through their own strftime. A falsy time gives None in bucket_time_point and label_of,
 * while label_of_given expects that check to have been made.
 */
#include "api.hpp"
#include "dt.hpp"
#include "host.hpp"
#include "labeler.hpp"

namespace orlith::py {

namespace {

bool equals(nb::handle value, const char* word) {
    nb::str w(word);
    const int r = PyObject_RichCompareBool(value.ptr(), w.ptr(), Py_EQ);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

}  // namespace

// Anything but the three words falls back to Day, so "day", None and a misspelt unit all label by
// day.
labels::Unit unit_of(nb::handle time_unit) {
    if (equals(time_unit, "year")) return labels::Unit::Year;
    if (equals(time_unit, "month")) return labels::Unit::Month;
    if (equals(time_unit, "week")) return labels::Unit::Week;
    return labels::Unit::Day;
}

nb::object label_of(nb::handle created_at, labels::Unit unit) {
    const int given = PyObject_IsTrue(created_at.ptr());
    if (given < 0) throw nb::python_error();
    if (!given) return nb::none();
    return label_of_given(created_at, unit);
}

nb::object label_of_given(nb::handle created_at, labels::Unit unit) {
    civil::DateTime t;
    if (plain_datetime(created_at.ptr(), t) && labels::native_year(t.year)) {
        const std::string text = labels::text_of(unit, labels::key_of(unit, t));
        return nb::str(text.data(), text.size());
    }
    return created_at.attr("strftime")(labels::format_of(unit));
}

// The time is tested before the unit is looked at, so a falsy created_at returns None without
// comparing time_unit at all.
nb::object bucket_time_point(nb::handle created_at, nb::handle time_unit) {
    const int given = PyObject_IsTrue(created_at.ptr());
    if (given < 0) throw nb::python_error();
    if (!given) return nb::none();
    return label_of_given(created_at, unit_of(time_unit));
}

nb::object bucket_hour(nb::handle created_at) { return label_of(created_at, labels::Unit::Hour); }

nb::object get_time_unit_filter(nb::handle created_at, nb::handle time_unit) {
    nb::handle func = host().func;
    if (equals(time_unit, "year")) return func.attr("date_format")(created_at, "%Y");
    if (equals(time_unit, "month")) return func.attr("date_format")(created_at, "%Y-%m");
    if (equals(time_unit, "week")) return func.attr("strftime")("%Y-%W", created_at);
    return func.attr("date")(created_at);
}

}  // namespace orlith::py
