/*
 * Turns time-unit words into units and times into label text, formatting plain date-times natively
 * and leaving the rest to the object's own strftime. It also recognises the registered bucket
 * functions by identity, bare or bound with functools.partial, so that their labels can be made
 * without calling them. register_labelers must run before native_unit_of, which compares against
 * the functions it stores.
 */
#include "py/stream/bucket_labels.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/datetime_fields.hpp"

namespace orlith::analytics::py {

namespace {

// Held for the life of the process (never released after the interpreter is gone).
nb::object* g_bucket_time_point = nullptr;
nb::object* g_bucket_hour = nullptr;

bool is_word(nb::handle value, const char* word) {
    return edge::equal(value, nb::str(word));
}

}  // namespace

core::Unit unit_of(nb::handle time_unit) {
    if (is_word(time_unit, "year")) return core::Unit::Year;
    if (is_word(time_unit, "month")) return core::Unit::Month;
    if (is_word(time_unit, "week")) return core::Unit::Week;
    return core::Unit::Day;
}

nb::object label_of(nb::handle created_at, core::Unit unit) {
    // Falsy input such as None stops here, since label_of_given would go on to call strftime on
    // it.
    if (!edge::truth(created_at)) return nb::none();
    return label_of_given(created_at, unit);
}

nb::object label_of_given(nb::handle created_at, core::Unit unit) {
    core::DateTime t;
    // Both tests must hold; a year that native_year rejects gets its text from strftime, using the
    // format of the same unit.
    if (plain_datetime(created_at.ptr(), t) && core::native_year(t.year)) {
        const std::string text = core::text_of(unit, core::key_of(unit, t));
        return nb::str(text.data(), text.size());
    }
    return created_at.attr("strftime")(core::format_of(unit));
}

void register_labelers(nb::handle bucket_time_point_fn, nb::handle bucket_hour_fn) {
    g_bucket_time_point = new nb::object(nb::borrow(bucket_time_point_fn));
    g_bucket_hour = new nb::object(nb::borrow(bucket_hour_fn));
}

std::optional<core::Unit> native_unit_of(nb::handle fn) {
    if (fn.is(*g_bucket_hour)) return core::Unit::Hour;
    // functools.partial(_bucket_time_point, unit) or (..., time_unit=unit): the same labels, made natively.
    if (Py_IS_TYPE(fn.ptr(), reinterpret_cast<PyTypeObject*>(host().partial.ptr())) &&
        edge::getattr(fn, "func").is(*g_bucket_time_point)) {
        nb::tuple args = nb::borrow<nb::tuple>(edge::getattr(fn, "args"));
        nb::dict kw = nb::borrow<nb::dict>(edge::getattr(fn, "keywords"));
        // With the registered function, partial(f, "week") and partial(f, time_unit="week") both
        // give Week; binding nothing, or more than one argument, gives nullopt.
        if (args.size() == 1 && kw.size() == 0) return unit_of(args[0]);
        if (args.size() == 0 && kw.size() == 1 && kw.contains("time_unit")) return unit_of(kw["time_unit"]);
    }
    return std::nullopt;
}

}  // namespace orlith::analytics::py
