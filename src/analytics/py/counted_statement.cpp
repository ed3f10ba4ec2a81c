/*
 * Builds a two-level SELECT that reduces the records of a window to one row per serial number and
 * then counts equal rows, and reads the answer back. The dialect decides how times are formatted
 * and how units are grouped, while the lookups for first and last records come from
 * GroupNeighbours. Rows are read by position, so the column order of the outer SELECT and the
 * indexes in read_counts must change together.
 */
#include "counted_statement.hpp"

#include "edge/checked.hpp"
#include "host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

nb::object cmp(nb::handle a, nb::handle b, int op) {
    return edge::compare_object(a, b, op);
}

// The time cut to the day or the hour, as text.
nb::object bucket_text(Dialect dialect, nb::handle t, bool hourly) {
    nb::handle func = host().func;
    switch (dialect) {
        case Dialect::Sqlite:
            // The first 10 characters of "2024-03-05 14:07:09" are the day, the first 13 give
            // "2024-03-05 14"; the formats of the other dialects produce the same shape.
            return func.attr("substr")(t, 1, hourly ? 13 : 10);
        case Dialect::Postgresql:
            return func.attr("to_char")(t, hourly ? "YYYY-MM-DD HH24" : "YYYY-MM-DD");
        case Dialect::Mysql:
            break;
    }
    return func.attr("date_format")(t, hourly ? "%Y-%m-%d %H" : "%Y-%m-%d");
}

}  // namespace

std::optional<Dialect> dialect_of(nb::handle dialect) {
    const std::string_view name = edge::utf8(dialect.attr("name"));
    if (name == "sqlite") return Dialect::Sqlite;
    if (name == "postgresql") return Dialect::Postgresql;
    if (name == "mysql" || name == "mariadb") return Dialect::Mysql;
    return std::nullopt;
}

GroupNeighbours::GroupNeighbours(const ModelColumns& model, const nb::list& conditions, nb::handle key) {
    const Host& s = host();
    nb::handle m = model.entity;
    at_ = m.attr("created_at");
    id_ = m.attr("id");
    // The other records of a group, under the same conditions.
    nb::object peer = model.table.attr("alias")("p");
    nb::object adapter = s.ClauseAdapter(peer);
    // The adapter rewrites columns of the table into those of the alias, so neighbours are held to
    // the same filters as the record itself.
    for (nb::handle c : conditions) peer_conditions_.append(adapter.attr("traverse")(c));
    auto column = [&](const nb::object& c) { return peer.attr("corresponding_column")(c); };
    p_at_ = column(model.created_at);
    p_id_ = column(model.id);
    nb::object empty = nb::str("");
    nb::object coalesce = s.func.attr("coalesce");
    same_group_.append(cmp(column(model.sernum), m.attr("sernum"), Py_EQ));
    // NULL equals nothing in SQL, so a missing area is compared as the empty string; records with
    // NULL and with an empty area form one group.
    same_group_.append(cmp(coalesce(column(model.area), empty), coalesce(m.attr("area"), empty), Py_EQ));
    if (key.is_valid()) same_group_.append(cmp(adapter.attr("traverse")(key), key, Py_EQ));
}

nb::object GroupNeighbours::exists(int op) const {
    const Host& s = host();
    // The id breaks ties between equal times: with Py_LT, id 7 at 10:00 comes before id 9 at 10:00
    // through the second branch.
    nb::object order = s.or_(cmp(p_at_, at_, op), s.and_(cmp(p_at_, at_, Py_EQ), cmp(p_id_, id_, op)));
    return s.exists().attr("where")(*same_group_, order, *peer_conditions_);
}

nb::object counting_statement(Dialect dialect, const ModelColumns& model, const nb::list& conditions,
                              bool hourly) {
    const Host& s = host();
    nb::handle m = model.entity;
    nb::object sernum = m.attr("sernum"), result = m.attr("result"), at = m.attr("created_at");
    GroupNeighbours neighbours(model, conditions, nb::handle());
    auto neighbour = [&](int op) { return neighbours.exists(op); };
    // A NULL result makes this comparison NULL, so CASE moves past its first branch and the record
    // is treated as not passed.
    nb::object is_pass = cmp(result, nb::str("PASS"), Py_EQ);
    nb::object zero = s.literal(0), one = s.literal(1);
    // Cases are tried in order: the lookup runs only for a record that did not pass.
    auto not_passed_end = [&](int op) {
        // The maximum is 1 as soon as one such record has no neighbour on the asked side. A unit
        // with FAIL and then PASS in one area gets fpy_bad 1, as nothing precedes the FAIL, and
        // bad 0, as the PASS follows it.
        return s.func.attr("max")(
            s.case_(nb::make_tuple(is_pass, zero), nb::make_tuple(neighbour(op), zero), "else_"_a = one));
    };
    nb::object lo = bucket_text(dialect, s.func.attr("min")(at), hourly);
    nb::object hi = bucket_text(dialect, s.func.attr("max")(at), hourly);
    nb::object group_key = sernum;
    // Under a linguistic database collation, grouping by the bytes is faster and groups the same.
    if (dialect == Dialect::Postgresql) group_key = sernum.attr("collate")("C");

    // Only the outer records need the tests for NULL: a neighbour without time or serial number
    // already fails the comparisons in its EXISTS.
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
        // A false return can come after earlier rows were added, so out then holds a partial
        // count.
        if (!PyUnicode_CheckExact(lo.ptr()) || !PyUnicode_CheckExact(hi.ptr())) return false;
        const bool fpy_bad = edge::truth(edge::getitem(row, 1));
        const bool bad = edge::truth(edge::getitem(row, 3));
        const long units = edge::as_long(edge::getitem(row, 4));
        // The columns flag failures, hence both are negated for add.
        if (!out.add(edge::utf8(lo), !fpy_bad, edge::utf8(hi), !bad, units)) return false;
    }
    return true;
}

}  // namespace orlith::analytics::py
