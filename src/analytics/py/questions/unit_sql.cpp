#include "py/questions/unit_sql.hpp"

#include "py/request/conditions.hpp"
#include "py/count/session.hpp"
#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

constexpr int kChunkRows = 2000;

}  // namespace

UnitSql::UnitSql(nb::handle db) : db_(nb::borrow(db)) {
    const Host& h = host();
    select = h.select;
    func = h.func;
    case_ = h.case_;
    literal_column = h.literal_column;
    model = h.TestData;
    nb::object mapper = h.inspect(model);
    nb::object mapped = mapper.attr("columns");
    columns_ = ModelColumns{nb::borrow(model),
                            mapper.attr("local_table"),
                            edge::getitem(mapped, nb::str("id")),
                            edge::getitem(mapped, nb::str("sernum")),
                            edge::getitem(mapped, nb::str("area")),
                            edge::getitem(mapped, nb::str("result")),
                            edge::getitem(mapped, nb::str("created_at"))};
    nb::object dialect = db_.attr("get_bind")().attr("dialect");
    dialect_ = dialect_of(dialect);
    nb::object name = dialect.attr("name");
    // MariaDB's and MySQL's usual collations fold case (and pad blanks): compare the bytes there.
    binary_compare_ = edge::equal(name, nb::str("mysql")) || edge::equal(name, nb::str("mariadb"));
}

nb::object UnitSql::exact_eq(nb::handle column, const char* text) const {
    nb::object lhs = binary_compare_ ? func.attr("binary")(column) : nb::borrow(column);
    return edge::compare_object(lhs, nb::str(text), Py_EQ);
}

nb::object UnitSql::text_key(nb::handle column) const {
    // A literal, not a bound value: PostgreSQL must see the grouped and the selected expression as equal.
    return func.attr("coalesce")(column, literal_column("''"));
}

nb::object UnitSql::all_of(const nb::list& conditions) const {
    return conjunction(conditions);
}

nb::object UnitSql::group_ends(const nb::list& conditions, nb::handle key, bool results) const {
    nb::object one = literal_column("1"), zero = literal_column("0");
    nb::object created_at = model.attr("created_at"), sernum = model.attr("sernum");
    nb::object area = text_key(model.attr("area"));
    nb::list partition;
    if (key.is_valid()) partition.append(key);
    partition.append(sernum);
    partition.append(area);
    nb::object rn = func.attr("row_number")().attr("over")(
        "partition_by"_a = partition, "order_by"_a = nb::make_tuple(created_at, model.attr("id")));
    nb::object n = func.attr("count")().attr("over")("partition_by"_a = partition);
    nb::object ok = case_(nb::make_tuple(exact_eq(model.attr("result"), "PASS"), one), "else_"_a = zero);

    nb::list cols;
    if (key.is_valid()) cols.append(nb::borrow(key).attr("label")("key"));
    cols.append(sernum.attr("label")("sernum"));
    cols.append(area.attr("label")("area"));
    cols.append(created_at.attr("label")("at"));
    cols.append(ok.attr("label")("ok"));
    if (results) cols.append(model.attr("result").attr("label")("result"));
    cols.append(rn.attr("label")("rn"));
    cols.append(n.attr("label")("n"));
    nb::list where;
    for (nb::handle cond : conditions) where.append(cond);
    where.append(sernum.attr("isnot")(nb::none()));
    where.append(created_at.attr("isnot")(nb::none()));
    nb::object r = select(*cols).attr("where")(all_of(where)).attr("subquery")("r");

    nb::object c = r.attr("c");
    nb::object first = edge::compare_object(c.attr("rn"), one, Py_EQ);
    nb::object last = edge::compare_object(c.attr("rn"), c.attr("n"), Py_EQ);
    auto at_end = [&](nb::handle which, const char* column, const char* label) {
        return func.attr("max")(case_(nb::make_tuple(which, c.attr(column)))).attr("label")(label);
    };
    nb::list out, group_by;
    if (key.is_valid()) group_by.append(c.attr("key"));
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
    nb::object one = literal_column("1"), zero = literal_column("0");
    nb::object sernum = model.attr("sernum"), created_at = model.attr("created_at");
    GroupNeighbours neighbours(columns_, conditions, key);
    nb::object is_pass = exact_eq(model.attr("result"), "PASS");
    nb::object earlier = neighbours.exists(Py_LT), later = neighbours.exists(Py_GT);
    // Cases are tried in order: the lookups run only for a record that did not pass. A group's first
    // (last) record failed when a record that did not pass has no earlier (later) one; the unit was tested
    // again when such a record has a later one.
    auto all = [&](nb::handle neighbour) {
        return func.attr("min")(
            case_(nb::make_tuple(is_pass, one), nb::make_tuple(neighbour, one), "else_"_a = zero));
    };
    nb::object retested =
        func.attr("max")(case_(nb::make_tuple(is_pass, zero), nb::make_tuple(later, one), "else_"_a = zero));
    nb::list cols, group_by, where;
    // Under a linguistic PostgreSQL collation, grouping by the bytes is faster and groups the same.
    auto grouped = [&](nb::handle column, const char* label) {
        nb::object g = nb::borrow(column);
        if (dialect_ == Dialect::Postgresql) g = g.attr("collate")("C");
        cols.append(g.attr("label")(label));
        group_by.append(g);
    };
    if (key.is_valid()) grouped(key, "key");
    grouped(sernum, "sernum");
    cols.append(func.attr("min")(created_at).attr("label")("fpy_at"));
    cols.append(all(earlier).attr("label")("fpy_ok"));
    cols.append(all(later).attr("label")("ok"));
    cols.append(retested.attr("label")("retested"));
    for (nb::handle cond : conditions) where.append(cond);
    where.append(sernum.attr("isnot")(nb::none()));
    where.append(created_at.attr("isnot")(nb::none()));
    return select(*cols).attr("where")(all_of(where)).attr("group_by")(*group_by);
}

nb::object UnitSql::run(nb::handle statement) const {
    return db_.attr("execute")(nb::borrow(statement).attr("execution_options")("yield_per"_a = kChunkRows));
}

nb::object UnitSql::run_grouped(nb::handle statement) const {
    if (dialect_) return run_counting(db_, *dialect_, statement);
    return db_.attr("execute")(statement).attr("all")();
}

}  // namespace orlith::analytics::py
