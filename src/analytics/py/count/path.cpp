/*
 * Decides per request whether a trend's units are counted by one SQL statement, and runs that
 * statement when they are. The configured mode is read first, then a plan finds the engine and
 * fills in the model's columns, or gives a reason to refuse. What a refusal means depends on the
 * mode: forced to the database it raises, otherwise an empty optional tells the caller to stream.
 */
#include "py/count/path.hpp"

#include <string>

#include "edge/checked.hpp"
#include "py/count/session.hpp"
#include "py/count/statement.hpp"
#include "py/host.hpp"
#include "py/request/datetime_fields.hpp"

namespace orlith::analytics::py {

TrendCounting trend_counting() {
    nb::object value = host().current_app.attr("config").attr("get")("DATA_VISUAL_TREND_COUNTING");
    // A missing key gives None, which lands here too, so only an exact Python str can force a way.
    if (!PyUnicode_CheckExact(value.ptr())) return TrendCounting::Choose;
    const std::string_view v = edge::utf8(value);
    if (v == "database") return TrendCounting::Database;
    if (v == "stream") return TrendCounting::Stream;
    return TrendCounting::Choose;
}

namespace {

// Why the statement cannot serve a request; empty when it can.
using Refusal = std::string;

Refusal check_columns(const Engine& engine, nb::handle sa_dialect, ModelColumns& out) {
    const Host& t = host();
    nb::object mapper = t.inspect(out.entity);
    nb::object table = mapper.attr("local_table");
    if (!edge::isinstance(table, t.Table)) return "the model is not mapped to one table";
    out.table = table;
    nb::object columns = mapper.attr("columns");
    // Paired with `names` by position: both arrays and the loop's bound must change together.
    nb::object* slots[] = {&out.id, &out.sernum, &out.area, &out.result, &out.created_at};
    const char* names[] = {"id", "sernum", "area", "result", "created_at"};
    for (int i = 0; i < 5; ++i) {
        nb::str name(names[i]);
        if (!edge::contains(columns, name)) return std::string("the model has no column ") + names[i];
        *slots[i] = edge::getitem(columns, name);
    }
    // The type as this database's dialect resolves it, so a per-dialect variant is what gets
    // judged, not the generic declaration.
    auto impl = [&](const nb::object& column) {
        return column.attr("type").attr("dialect_impl")(sa_dialect);
    };
    nb::object at = impl(out.created_at);
    if (edge::isinstance(at, t.TypeDecorator) || !edge::isinstance(at, t.DateTime))
        return "created_at is no plain date-time";
    if (edge::truth(at.attr("timezone"))) return "created_at carries a time zone";
    // A type without the attribute yields None here and is refused like a differing format.
    if (engine.dialect() == Dialect::Sqlite &&
        !edge::equal(nb::getattr(at, "_storage_format", nb::none()), t.sqlite_datetime_format))
        return "created_at is stored in another text form";
    for (const nb::object* c : {&out.sernum, &out.area, &out.result}) {
        nb::object type = impl(*c);
        if (edge::isinstance(type, t.TypeDecorator) || !edge::isinstance(type, t.String))
            return "a text column has another type";
    }
    return {};
}

// `engine` and `model` may be half filled after a refusal; use them only when the returned text is
// empty.
Refusal plan(nb::handle db, nb::handle start_time, const Engine*& engine, ModelColumns& model) {
    model.entity = host().TestData;
    nb::object sa_dialect = session_dialect(db);
    engine = engine_of_dialect(sa_dialect);
    // Must precede check_columns, which takes the engine by reference.
    if (!engine) return "no counting statement for this database";
    // Labels of years below 1000 do not sort like their times.
    core::DateTime start;
    if (!plain_datetime(start_time.ptr(), start) || !core::native_year(start.year))
        return "the window starts before the year 1000";
    return check_columns(*engine, sa_dialect, model);
}

// Each reason completes the sentence after "but", as in "but the model has no column area".
[[noreturn]] void refuse(const std::string& why) {
    edge::raise(PyExc_RuntimeError, ("DATA_VISUAL_TREND_COUNTING is \"database\", but " + why).c_str());
}

}  // namespace

std::optional<core::CountedBuckets> count_in_database(nb::handle db, const nb::list& conditions,
                                                      core::Unit unit, nb::handle start_time) {
    const TrendCounting m = trend_counting();
    if (m == TrendCounting::Stream) return std::nullopt;
    const Engine* engine = nullptr;
    ModelColumns model;
    const Refusal why = plan(db, start_time, engine, model);
    if (!why.empty()) {
        if (m == TrendCounting::Database) refuse(why);
        return std::nullopt;
    }
    const Shape shape = engine->shape(db, model);
    nb::object statement = counting_statement(*engine, shape, model, conditions, unit == core::Unit::Hour);
    // A Python error from the statement is not caught here: even under Choose it reaches the
    // caller instead of falling back to streaming.
    nb::object rows = run_counting(db, *engine, statement);
    core::CountedBuckets out(unit);
    // Unreadable rows drop the whole of `out`, so partial counts never mix with streamed ones.
    if (!read_counts(rows, out)) {
        if (m == TrendCounting::Database) refuse("the database gave times in another form");
        return std::nullopt;
    }
    return out;
}

}  // namespace orlith::analytics::py
