#include "py/count/statement.hpp"

#include "edge/checked.hpp"
#include "py/count/shapes.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

nb::object counting_statement(const Engine& engine, const Shape& shape, const ModelColumns& model,
                              const nb::list& conditions, bool hourly) {
    const Host& s = host();
    UnitRowsQuery q;
    q.conditions = conditions;
    q.cut = hourly ? TimeCut::Hour : TimeCut::Day;
    nb::object c = unit_rows(engine, shape, model, q).attr("subquery")("units").attr("c");
    nb::object keys[4] = {c.attr("lo"), c.attr("fpy_bad"), c.attr("hi"), c.attr("bad")};
    return s.select(keys[0], keys[1], keys[2], keys[3], s.func.attr("count")())
        .attr("group_by")(keys[0], keys[1], keys[2], keys[3]);
}

std::optional<core::DateTime> bucket_time(nb::handle value, bool hourly) {
    if (PyUnicode_CheckExact(value.ptr())) return core::parse_bucket_time(edge::utf8(value), hourly);
    if (PyLong_CheckExact(value.ptr())) return core::bucket_of_number(edge::as_long(value), hourly);
    return std::nullopt;
}

bool read_counts(nb::handle rows, core::CountedBuckets& out) {
    const bool hourly = out.unit() == core::Unit::Hour;
    for (nb::handle row : rows) {
        const std::optional<core::DateTime> lo = bucket_time(edge::getitem(row, 0), hourly);
        const std::optional<core::DateTime> hi = bucket_time(edge::getitem(row, 2), hourly);
        if (!lo || !hi) return false;
        const bool fpy_bad = edge::truth(edge::getitem(row, 1));
        const bool bad = edge::truth(edge::getitem(row, 3));
        const long units = edge::as_long(edge::getitem(row, 4));
        out.add(*lo, !fpy_bad, *hi, !bad, units);
    }
    return true;
}

}  // namespace orlith::analytics::py
