/*
 * Builds SQLAlchemy statements over the test records and runs them on one database session. The
 * constructor settles the engine, columns and shape once, and the methods use them so that text
 * comparison and the condition on times follow the database in use. group_ends writes its own
 * query with window functions, whereas unit_rows and station_counts hand over to shared counting
 * functions and unit_verdicts reshapes what unit_rows gives. These methods return statements,
 * which callers pass to run or run_grouped.
 */
#include "py/questions/unit_sql.hpp"

#include "edge/checked.hpp"
#include "py/count/session.hpp"
#include "py/host.hpp"
#include "py/request/conditions.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// Rows fetched per batch by run, so a long result is streamed instead of being loaded whole.
constexpr int kChunkRows = 2000;

}  // namespace

UnitSql::UnitSql(nb::handle db) : db_(nb::borrow(db)) {
    const Host& h = host();
    select = h.select;
    func = h.func;
    case_ = h.case_;
    literal_column = h.literal_column;
    model = h.TestData;
    columns_ = model_columns();
    // A null from engine_of means the generic engine takes over, so the other methods can
    // dereference engine_ without a check. This must be settled before shape_, which is asked of
    // the engine.
    engine_ = engine_of(db_);
    if (!engine_) engine_ = &generic_engine();
    shape_ = engine_->shape(db_, columns_);
}

// Gives an SQL expression, not a bool. For a null column it is null rather than false, so code
// that needs 0 or 1 wraps it in a case with an else.
nb::object UnitSql::exact_eq(nb::handle column, const char* text) const {
    return edge::compare_object(engine_->exact(column), nb::str(text), Py_EQ);
}

nb::object UnitSql::text_key(nb::handle column) const {
    // A literal, not a bound value: PostgreSQL must see the grouped and the selected expression as equal.
    return engine_->exact(func.attr("coalesce")(column, literal_column("''")));
}

nb::object UnitSql::all_of(const nb::list& conditions) const {
    return conjunction(conditions);
}

nb::list UnitSql::readable(const nb::list& conditions) const {
    nb::list out;
    for (nb::handle c : conditions) out.append(c);
    if (nb::object r = engine_->readable(model.attr("created_at")); r.is_valid()) out.append(r);
    return out;
}

nb::object UnitSql::group_ends(const nb::list& conditions, nb::handle key, bool results) const {
    nb::object one = literal_column("1"), zero = literal_column("0");
    nb::object created_at = model.attr("created_at");
    nb::object sernum = engine_->exact(model.attr("sernum"));
    nb::object area = text_key(model.attr("area"));
    nb::object k = key.is_valid() ? text_key(key) : nb::object();
    nb::list partition;
    if (k.is_valid()) partition.append(k);
    partition.append(sernum);
    partition.append(area);
    nb::object rn = func.attr("row_number")().attr("over")(
        "partition_by"_a = partition, "order_by"_a = nb::make_tuple(created_at, model.attr("id")));
    // Has no order_by, so each row carries the size of the whole partition; with one it would be a
    // running count, and rn = n would no longer mark just the last record.
    nb::object n = func.attr("count")().attr("over")("partition_by"_a = partition);
    nb::object ok = case_(nb::make_tuple(exact_eq(model.attr("result"), "PASS"), one), "else_"_a = zero);

    nb::list cols;
    if (k.is_valid()) cols.append(k.attr("label")("key"));
    cols.append(sernum.attr("label")("sernum"));
    cols.append(area.attr("label")("area"));
    cols.append(created_at.attr("label")("at"));
    cols.append(ok.attr("label")("ok"));
    if (results) cols.append(model.attr("result").attr("label")("result"));
    cols.append(rn.attr("label")("rn"));
    cols.append(n.attr("label")("n"));
    nb::list where = readable(conditions);
    where.append(model.attr("sernum").attr("isnot")(nb::none()));
    where.append(created_at.attr("isnot")(nb::none()));
    nb::object r = select(*cols).attr("where")(all_of(where)).attr("subquery")("r");

    nb::object c = r.attr("c");
    nb::object first = edge::compare_object(c.attr("rn"), one, Py_EQ);
    nb::object last = edge::compare_object(c.attr("rn"), c.attr("n"), Py_EQ);
    // The case has no else, so rows other than the chosen end give null, which max skips. One row
    // of a group has rn = 1 and one has rn = n, so max returns that row's value.
    auto at_end = [&](nb::handle which, const char* column, const char* label) {
        return func.attr("max")(case_(nb::make_tuple(which, c.attr(column)))).attr("label")(label);
    };
    nb::list out, group_by;
    if (k.is_valid()) group_by.append(c.attr("key"));
    group_by.append(c.attr("sernum"));
    group_by.append(c.attr("area"));
    for (nb::handle g : group_by) out.append(g);
    out.append(at_end(first, "at", "first_at"));
    out.append(at_end(first, "ok", "first_ok"));
    out.append(at_end(last, "at", "last_at"));
    out.append(at_end(last, "ok", "last_ok"));
    out.append(func.attr("max")(c.attr("n")).attr("label")("n"));
    // Records are steps, so several records are one run: a unit counts as tested again in an area when
    // a record follows one that did not pass there.
    nb::object first_failure = func.attr("min")(
        case_(nb::make_tuple(edge::compare_object(c.attr("ok"), zero, Py_EQ), c.attr("rn"))));
    // For PASS, FAIL, PASS the first failure is 2 and n is 3, so retested is 1; for PASS, FAIL the
    // test is 2 < 2, hence 0. Without a failure min is null, the comparison is null too, and the
    // else gives 0.
    nb::object retested =
        case_(nb::make_tuple(edge::compare_object(first_failure, func.attr("max")(c.attr("n")), Py_LT), one),
              "else_"_a = zero);
    out.append(retested.attr("label")("retested"));
    if (results) {
        out.append(at_end(first, "result", "first_result"));
        out.append(at_end(last, "result", "last_result"));
    }
    return select(*out).attr("group_by")(*group_by);
}

nb::object UnitSql::unit_verdicts(const nb::list& conditions, nb::handle key) const {
    UnitRowsQuery q;
    q.conditions = conditions;
    if (key.is_valid()) q.keys.append(key);
    q.sernum = true;
    nb::object c = unit_rows(q).attr("subquery")("v").attr("c");
    nb::object one = literal_column("1");
    nb::list cols;
    if (key.is_valid()) cols.append(c.attr("key"));
    cols.append(c.attr("sernum"));
    cols.append(c.attr("lo").attr("label")("fpy_at"));
    // The unit rows flag what is bad, so subtracting from 1 turns the flag round: fpy_bad = 1
    // becomes fpy_ok = 0.
    cols.append((one - c.attr("fpy_bad")).attr("label")("fpy_ok"));
    cols.append((one - c.attr("bad")).attr("label")("ok"));
    cols.append(c.attr("retested"));
    return select(*cols);
}

nb::object UnitSql::unit_rows(const UnitRowsQuery& query) const {
    // The py:: is needed: inside the class the bare name would find this member instead of the
    // free function.
    return py::unit_rows(*engine_, shape_, columns_, query);
}

nb::object UnitSql::station_counts(const UnitRowsQuery& query) const {
    return py::station_counts(*engine_, shape_, columns_, query);
}

nb::object UnitSql::run(nb::handle statement) const {
    return db_.attr("execute")(nb::borrow(statement).attr("execution_options")("yield_per"_a = kChunkRows));
}

nb::object UnitSql::run_grouped(nb::handle statement) const {
    return run_counting(db_, *engine_, statement);
}

}  // namespace orlith::analytics::py
