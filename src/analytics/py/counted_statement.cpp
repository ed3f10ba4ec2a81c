#include "counted_statement.hpp"

#include "edge/checked.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

struct Sql {
    nb::object select, func, case_, exists, and_, or_, literal, ClauseAdapter;
};

// Bound once, with the interpreter lock held, for the life of the process.
const Sql& sql() {
    static const Sql* s = [] {
        auto* out = new Sql();
        nb::object sa = edge::import("sqlalchemy");
        out->select = sa.attr("select");
        out->func = sa.attr("func");
        out->case_ = sa.attr("case");
        out->exists = sa.attr("exists");
        out->and_ = sa.attr("and_");
        out->or_ = sa.attr("or_");
        out->literal = sa.attr("literal");
        out->ClauseAdapter = edge::import("sqlalchemy.sql.util").attr("ClauseAdapter");
        return out;
    }();
    return *s;
}

nb::object cmp(nb::handle a, nb::handle b, int op) {
    return edge::compare_object(a, b, op);
}

// The time cut to the day or the hour, as text.
nb::object bucket_text(Dialect dialect, nb::handle t, bool hourly) {
    nb::handle func = sql().func;
    switch (dialect) {
        case Dialect::Sqlite:
            return func.attr("substr")(t, 1, hourly ? 13 : 10);
        case Dialect::Postgresql:
            return func.attr("to_char")(t, hourly ? "YYYY-MM-DD HH24" : "YYYY-MM-DD");
        case Dialect::Mysql:
            break;
    }
    return func.attr("date_format")(t, hourly ? "%Y-%m-%d %H" : "%Y-%m-%d");
}

}  // namespace

nb::object counting_statement(Dialect dialect, const ModelColumns& model, const nb::list& conditions,
                              bool hourly) {
    const Sql& s = sql();
    nb::handle m = model.entity;
    nb::object sernum = m.attr("sernum"), area = m.attr("area"), result = m.attr("result");
    nb::object at = m.attr("created_at"), id = m.attr("id");

    // The other records of a group, under the same conditions.
    nb::object peer = model.table.attr("alias")("p");
    nb::object adapter = s.ClauseAdapter(peer);
    nb::list peer_conditions;
    for (nb::handle c : conditions) peer_conditions.append(adapter.attr("traverse")(c));
    auto column = [&](const nb::object& c) { return peer.attr("corresponding_column")(c); };
    nb::object p_sernum = column(model.sernum), p_area = column(model.area);
    nb::object p_at = column(model.created_at), p_id = column(model.id);
    nb::object empty = nb::str("");
    nb::object same_group =
        s.and_(cmp(p_sernum, sernum, Py_EQ),
               cmp(s.func.attr("coalesce")(p_area, empty), s.func.attr("coalesce")(area, empty), Py_EQ));
    auto neighbour = [&](int op) {
        // A record of the group before (or after) this one by (created_at, id).
        nb::object order = s.or_(cmp(p_at, at, op), s.and_(cmp(p_at, at, Py_EQ), cmp(p_id, id, op)));
        return s.exists().attr("where")(same_group, order, *peer_conditions);
    };
    nb::object is_pass = cmp(result, nb::str("PASS"), Py_EQ);
    nb::object zero = s.literal(0), one = s.literal(1);
    // Cases are tried in order: the lookup runs only for a record that did not pass.
    auto not_passed_end = [&](int op) {
        return s.func.attr("max")(
            s.case_(nb::make_tuple(is_pass, zero), nb::make_tuple(neighbour(op), zero), "else_"_a = one));
    };
    nb::object lo = bucket_text(dialect, s.func.attr("min")(at), hourly);
    nb::object hi = bucket_text(dialect, s.func.attr("max")(at), hourly);
    nb::object group_key = sernum;
    // Under a linguistic database collation, grouping by the bytes is faster and groups the same.
    if (dialect == Dialect::Postgresql) group_key = sernum.attr("collate")("C");

    nb::object units =
        s.select(lo.attr("label")("lo"), not_passed_end(Py_LT).attr("label")("fpy_bad"),
                 hi.attr("label")("hi"), not_passed_end(Py_GT).attr("label")("bad"))
            .attr("where")(*conditions, at.attr("isnot")(nb::none()), sernum.attr("isnot")(nb::none()))
            .attr("group_by")(group_key)
            .attr("subquery")("units");
    nb::object u = units.attr("c");
    nb::object keys[4] = {u.attr("lo"), u.attr("fpy_bad"), u.attr("hi"), u.attr("bad")};
    return s.select(keys[0], keys[1], keys[2], keys[3], s.func.attr("count")())
        .attr("group_by")(keys[0], keys[1], keys[2], keys[3]);
}

bool read_counts(nb::handle rows, core::CountedBuckets& out) {
    for (nb::handle row : rows) {
        nb::object lo = edge::getitem(row, 0), hi = edge::getitem(row, 2);
        if (!PyUnicode_CheckExact(lo.ptr()) || !PyUnicode_CheckExact(hi.ptr())) return false;
        const bool fpy_bad = edge::truth(edge::getitem(row, 1));
        const bool bad = edge::truth(edge::getitem(row, 3));
        const long units = edge::as_long(edge::getitem(row, 4));
        if (!out.add(edge::utf8(lo), !fpy_bad, edge::utf8(hi), !bad, units)) return false;
    }
    return true;
}

}  // namespace orlith::analytics::py
