/*
 * Builds the queries that name the machine and product type behind a unit's records. Window
 * functions number the records in a subquery and an outer select keeps rows numbered 1, so values
 * come from whole records, not from separate maxima of columns. latest_records only returns a
 * statement for its caller to run, while unit_details runs its own and folds the rows into maps
 * keyed by text.
 */
#include "py/questions/unit_details.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/questions/values.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// The records that belong to a unit: a serial number and a time the database can read.
nb::object unit_records(const UnitSql& sql, const nb::list& conditions) {
    // Copied because an nb::list refers to a Python list: appending to the caller's would carry
    // these conditions into its other statements.
    nb::list where;
    for (nb::handle cond : conditions) where.append(cond);
    where.append(sql.model.attr("sernum").attr("isnot")(nb::none()));
    where.append(sql.model.attr("created_at").attr("isnot")(nb::none()));
    return sql.all_of(sql.readable(where));
}

// A unit's serial number as the groups tell units apart: by its exact text.
nb::object unit_key(const UnitSql& sql) {
    return sql.engine().exact(sql.model.attr("sernum"));
}

// Numbers records from 1 within a partition. The id breaks ties of time in both directions, so the
// last record under one order is the first under the other.
nb::object numbered(const UnitSql& sql, nb::list partition, bool latest_first) {
    nb::handle m = sql.model;
    nb::object at = m.attr("created_at"), id = m.attr("id");
    nb::object order =
        latest_first ? nb::make_tuple(at.attr("desc")(), id.attr("desc")()) : nb::make_tuple(at, id);
    return sql.func.attr("row_number")().attr("over")("partition_by"_a = partition, "order_by"_a = order);
}

}  // namespace

nb::object latest_records(const UnitSql& sql, const nb::list& conditions) {
    nb::handle m = sql.model;
    nb::list unit;
    unit.append(unit_key(sql));
    nb::object r =
        sql.select(unit_key(sql).attr("label")("sernum"), m.attr("machine").attr("label")("machine"),
                   m.attr("duttype").attr("label")("duttype"), numbered(sql, unit, true).attr("label")("u"))
            .attr("where")(unit_records(sql, conditions))
            .attr("subquery")("lr");
    nb::object c = r.attr("c");
    return sql.select(c.attr("sernum"), c.attr("machine"), c.attr("duttype"))
        .attr("where")(edge::compare_object(c.attr("u"), sql.literal_column("1"), Py_EQ));
}

UnitDetails unit_details(const UnitSql& sql, const nb::list& conditions) {
    nb::handle m = sql.model;
    nb::object area = sql.text_key(m.attr("area"));
    nb::list unit, group;
    unit.append(unit_key(sql));
    group.append(unit_key(sql));
    group.append(area);
    nb::object r =
        sql.select(unit_key(sql).attr("label")("sernum"), area.attr("label")("area"),
                   m.attr("machine").attr("label")("machine"), m.attr("duttype").attr("label")("duttype"),
                   numbered(sql, group, false).attr("label")("f"),
                   numbered(sql, group, true).attr("label")("l"),
                   numbered(sql, unit, true).attr("label")("u"))
            .attr("where")(unit_records(sql, conditions))
            .attr("subquery")("d");
    nb::object c = r.attr("c"), one = sql.literal_column("1");
    // The unit's latest record needs no term of its own: it is also the last of its group, so l =
    // 1 keeps it. Three records in one area have (f, l) = (1, 3), (2, 2) and (3, 1); the middle
    // one is dropped.
    nb::list ends;
    ends.append(edge::compare_object(c.attr("f"), one, Py_EQ));
    ends.append(edge::compare_object(c.attr("l"), one, Py_EQ));
    nb::object statement = sql.select(c.attr("sernum"), c.attr("area"), c.attr("machine"), c.attr("duttype"),
                                      c.attr("f"), c.attr("l"), c.attr("u"))
                               .attr("where")(edge::call_unpacked(host().or_, ends));
    UnitDetails out;
    for (nb::handle row : sql.run(statement)) {
        const std::string sn = text_of(edge::getitem(row, 0));
        // A group's ends can arrive as two rows in either order, so each row fills only its own
        // side; a single record has f = l = 1 and fills both.
        auto& [first, last] = out.machines[{sn, text_of(edge::getitem(row, 1))}];
        if (count_of(edge::getitem(row, 4)) == 1) first = edge::getitem(row, 2);
        if (count_of(edge::getitem(row, 5)) == 1) last = edge::getitem(row, 2);
        if (count_of(edge::getitem(row, 6)) == 1) out.duttype[sn] = edge::getitem(row, 3);
    }
    return out;
}

}  // namespace orlith::analytics::py
