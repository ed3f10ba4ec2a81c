/*
 * Converts between Python values and the C++ ones the question routes count and label with.
 */
#include "question_values.hpp"

#include "dt.hpp"
#include "edge/checked.hpp"
#include "labeler.hpp"

namespace orlith::analytics::py {

int64_t count_of(nb::handle value) {
    // An exact int skips the call; other numbers, such as a Decimal sum from a database driver, go
    // through int().
    nb::object number = PyLong_CheckExact(value.ptr())
                            ? nb::borrow(value)
                            : edge::call(nb::handle(reinterpret_cast<PyObject*>(&PyLong_Type)), value);
    int overflow = 0;
    const long long v = edge::as_long_long(number, overflow);
    if (overflow) throw nb::value_error("count out of range");
    return v;
}

std::string text_of(nb::handle value) {
    return std::string(edge::utf8(value));
}

nb::str py_text(const std::string& s) {
    return nb::str(s.data(), s.size());
}

nb::object rate_object(const std::optional<double>& rate) {
    if (rate) return nb::float_(*rate);
    // A missing rate is answered as the integer 0, not as null.
    return nb::int_(0);
}

std::string label_text(nb::handle at, labels::Unit unit) {
    civil::DateTime t;
    // plain_datetime fills t, so it must come before the year test; a time failing either is
    // labelled through Python.
    if (orlith::py::plain_datetime(at.ptr(), t) && labels::native_year(t.year))
        return labels::text_of(unit, labels::key_of(unit, t));
    return text_of(orlith::py::label_of_given(at, unit));
}

}  // namespace orlith::analytics::py
