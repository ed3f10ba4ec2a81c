#include "py/count/statement.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

nb::object cmp(nb::handle a, nb::handle b, int op) {
    return edge::compare_object(a, b, op);
}

// The time cut to the day or the hour, as text (the servers; SQLite counts with bucket_number).
nb::object bucket_text(Dialect dialect, nb::handle t, bool hourly) {
    nb::handle func = host().func;
    if (dialect == Dialect::Postgresql)
        return func.attr("to_char")(t, hourly ? "YYYY-MM-DD HH24" : "YYYY-MM-DD");
    return func.attr("date_format")(t, hourly ? "%Y-%m-%d %H" : "%Y-%m-%d");
}

// SQLite: the day (YYYYMMDD) or hour (YYYYMMDDHH) of each stored time as a number. MIN and MAX of a text
// copy it into a fresh allocation at every new extreme, about once per record in time order, and a
// common build of the library takes one process-wide lock for every allocation: concurrent statements
// then queue on it. Numbers need none. Only digits are read, so the fraction of a second cannot round a
// time into the next day.
nb::object bucket_number(nb::handle t, bool hourly) {
    const Host& s = host();
    auto field = [&](int from, int length) {
        return s.cast(s.func.attr("substr")(t, from, length), s.Integer);
    };
    nb::object n = field(1, 4) * nb::int_(10000) + field(6, 2) * nb::int_(100) + field(9, 2);
    if (hourly) n = n * nb::int_(100) + field(12, 2);
    return n;
}

// SQLite: both verdicts of a unit in one SUM, one aggregate per unit instead of two (each takes an
// allocation per unit). A record adds kFirstFailed when it did not pass and none of its group comes
// before it, and 1 when none comes after it.
constexpr long long kFirstFailed = 1LL << 32;

}  // namespace

std::optional<Dialect> dialect_of(nb::handle dialect) {
    const std::string_view name = edge::utf8(dialect.attr("name"));
    if (name == "sqlite") return Dialect::Sqlite;
    if (name == "postgresql") return Dialect::Postgresql;
    if (name == "mysql" || name == "mariadb") return Dialect::Mysql;
    if (name == "clickhouse" || name == "chdb") return Dialect::Clickhouse;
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
    for (nb::handle c : conditions) peer_conditions_.append(adapter.attr("traverse")(c));
    auto column = [&](const nb::object& c) { return peer.attr("corresponding_column")(c); };
    p_at_ = column(model.created_at);
    p_id_ = column(model.id);
    nb::object empty = nb::str("");
    nb::object coalesce = s.func.attr("coalesce");
    same_group_.append(cmp(column(model.sernum), m.attr("sernum"), Py_EQ));
    same_group_.append(cmp(coalesce(column(model.area), empty), coalesce(m.attr("area"), empty), Py_EQ));
    if (key.is_valid()) same_group_.append(cmp(adapter.attr("traverse")(key), key, Py_EQ));
}

nb::object GroupNeighbours::exists(int op) const {
    const Host& s = host();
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
    nb::object is_pass = cmp(result, nb::str("PASS"), Py_EQ);
    nb::object zero = s.literal(0), one = s.literal(1);
    nb::object group_key = sernum;
    // Under a linguistic database collation, grouping by the bytes is faster and groups the same.
    if (dialect == Dialect::Postgresql) group_key = sernum.attr("collate")("C");
    auto grouped = [&](nb::object query) {
        return query
            .attr("where")(*conditions, at.attr("isnot")(nb::none()), sernum.attr("isnot")(nb::none()))
            .attr("group_by")(group_key)
            .attr("subquery")("units");
    };

    if (dialect == Dialect::Sqlite) {
        nb::object first = s.literal(kFirstFailed);
        // Cases are tried in order: the lookups run only for a record that did not pass.
        nb::object mark =
            s.case_(nb::make_tuple(is_pass, zero),
                    "else_"_a = s.case_(nb::make_tuple(neighbour(Py_LT), zero), "else_"_a = first) +
                                s.case_(nb::make_tuple(neighbour(Py_GT), zero), "else_"_a = one));
        nb::object day = bucket_number(at, hourly);
        nb::object units = grouped(s.select(s.func.attr("min")(day).attr("label")("lo"),
                                            s.func.attr("max")(day).attr("label")("hi"),
                                            s.func.attr("sum")(mark).attr("label")("flags")));
        nb::object u = units.attr("c");
        nb::object flags = u.attr("flags");
        nb::object keys[4] = {u.attr("lo"), cmp(flags, first, Py_GE), u.attr("hi"),
                              cmp(flags % first, zero, Py_GT)};
        return s
            .select(keys[0], keys[1].attr("label")("fpy_bad"), keys[2], keys[3].attr("label")("bad"),
                    s.func.attr("count")())
            .attr("group_by")(keys[0], keys[1], keys[2], keys[3]);
    }

    // Cases are tried in order: the lookup runs only for a record that did not pass.
    auto not_passed_end = [&](int op) {
        return s.func.attr("max")(
            s.case_(nb::make_tuple(is_pass, zero), nb::make_tuple(neighbour(op), zero), "else_"_a = one));
    };
    nb::object lo = bucket_text(dialect, s.func.attr("min")(at), hourly);
    nb::object hi = bucket_text(dialect, s.func.attr("max")(at), hourly);
    nb::object units =
        grouped(s.select(lo.attr("label")("lo"), not_passed_end(Py_LT).attr("label")("fpy_bad"),
                         hi.attr("label")("hi"), not_passed_end(Py_GT).attr("label")("bad")));
    nb::object u = units.attr("c");
    nb::object keys[4] = {u.attr("lo"), u.attr("fpy_bad"), u.attr("hi"), u.attr("bad")};
    return s.select(keys[0], keys[1], keys[2], keys[3], s.func.attr("count")())
        .attr("group_by")(keys[0], keys[1], keys[2], keys[3]);
}

bool read_counts(nb::handle rows, core::CountedBuckets& out) {
    const bool hourly = out.unit() == core::Unit::Hour;
    auto bucket = [&](nb::handle value) -> std::optional<core::DateTime> {
        if (PyUnicode_CheckExact(value.ptr())) return core::parse_bucket_time(edge::utf8(value), hourly);
        if (PyLong_CheckExact(value.ptr())) return core::bucket_of_number(edge::as_long(value), hourly);
        return std::nullopt;
    };
    for (nb::handle row : rows) {
        const std::optional<core::DateTime> lo = bucket(edge::getitem(row, 0));
        const std::optional<core::DateTime> hi = bucket(edge::getitem(row, 2));
        if (!lo || !hi) return false;
        const bool fpy_bad = edge::truth(edge::getitem(row, 1));
        const bool bad = edge::truth(edge::getitem(row, 3));
        const long units = edge::as_long(edge::getitem(row, 4));
        out.add(*lo, !fpy_bad, *hi, !bad, units);
    }
    return true;
}

}  // namespace orlith::analytics::py
