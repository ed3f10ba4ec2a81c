/*
 * Turns database row values into native counts, texts and bucket labels, and native results into
 * answer objects, with text sent through the shared text form.
 */
#include "py/questions/values.hpp"

#include "edge/checked.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/stream/bucket_labels.hpp"
#include "py/stream/text_form.hpp"

namespace orlith::analytics::py {

int64_t count_of(nb::handle value) {
    // An int is used as it is; other values go through int(), so 12.0 counts as 12.
    nb::object number = nb::isinstance<nb::int_>(value) ? nb::borrow(value) : nb::int_(value);
    int overflow = 0;
    const long long v = edge::as_long_long(number, overflow);
    // A count too large for 64 bits raises ValueError instead of being cut short.
    if (overflow) throw nb::value_error("count out of range");
    return v;
}

nb::object text_value(nb::handle value) {
    return text_form(value);
}

std::string text_of(nb::handle value) {
    return text_form_utf8(value);
}

nb::str py_text(const std::string& s) {
    return nb::str(s.data(), s.size());
}

nb::object rate_object(const std::optional<double>& rate) {
    if (rate) return nb::float_(*rate);
    return nb::int_(0);
}

void add_station_counts(core::StationRow& station, nb::handle row) {
    station.units += count_of(edge::getitem(row, 2));
    station.fpy_pass += count_of(edge::getitem(row, 3));
    station.pass += count_of(edge::getitem(row, 4));
    station.records += count_of(edge::getitem(row, 5));
    station.failing_records += count_of(edge::getitem(row, 6));
}

std::string label_text(nb::handle at, core::Unit unit) {
    core::DateTime t;
    // Exact naive date-times in the native year range are labelled natively; everything else goes
    // through label_of_given().
    if (plain_datetime(at.ptr(), t) && core::native_year(t.year))
        return core::text_of(unit, core::key_of(unit, t));
    return text_of(label_of_given(at, unit));
}

}  // namespace orlith::analytics::py
