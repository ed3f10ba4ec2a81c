/*
 * Converts between the runtime's date-time objects and native fields through the datetime C API,
 * which bind_datetime_api() must load first.
 */
#include "py/request/datetime_fields.hpp"

#include <datetime.h>

#include "edge/checked.hpp"

namespace orlith::analytics::py {

void bind_datetime_api() {
    PyDateTime_IMPORT;
    edge::not_null(PyDateTimeAPI);
}

bool plain_datetime(PyObject* obj, core::DateTime& out) {
    // Subclasses are refused too, as they may behave differently.
    if (!PyDateTime_CheckExact(obj)) return false;
    auto* dt = reinterpret_cast<PyDateTime_DateTime*>(obj);
    // The flag is tested first because a naive object has no tzinfo field to read.
    if (dt->hastzinfo && dt->tzinfo != Py_None) return false;
    out.year = PyDateTime_GET_YEAR(obj);
    out.month = PyDateTime_GET_MONTH(obj);
    out.day = PyDateTime_GET_DAY(obj);
    out.hour = PyDateTime_DATE_GET_HOUR(obj);
    out.minute = PyDateTime_DATE_GET_MINUTE(obj);
    out.second = PyDateTime_DATE_GET_SECOND(obj);
    out.microsecond = PyDateTime_DATE_GET_MICROSECOND(obj);
    return true;
}

nb::object make_datetime(const core::DateTime& t) {
    return edge::checked(
        PyDateTime_FromDateAndTime(t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond));
}

}  // namespace orlith::analytics::py
