#include "py/count/shapes.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

nb::object cmp(nb::handle a, nb::handle b, int op) {
    return edge::compare_object(a, b, op);
}

nb::list copied(const nb::list& items) {
    nb::list out;
    for (nb::handle i : items) out.append(i);
    return out;
}

// The expressions of one query, on the mapped class.
struct Parts {
    Parts(const Engine& e, const ModelColumns& m, const UnitRowsQuery& q) : engine(e), model(m), query(q) {
        const Host& h = host();
        nb::handle entity = model.entity;
        zero = h.literal_column("0");
        one = h.literal_column("1");
        // A literal, not a bound value: PostgreSQL must see the grouped and the selected expression as equal.
        empty = h.literal_column("''");
        sernum = entity.attr("sernum");
        at = entity.attr("created_at");
        id = entity.attr("id");
        result = entity.attr("result");
        sn = e.exact(sernum);
        ar = e.exact(coalesced(entity.attr("area")));
        keyed = q.keys.size() == 1;
        if (keyed) key = e.exact(coalesced(q.keys[0]));
        // A null result did not pass either.
        failed = h.or_(result.attr("is_")(nb::none()), cmp(e.exact(result), nb::str("PASS"), Py_NE));
        window = copied(q.conditions);
        window.append(at.attr("isnot")(nb::none()));
        if (nb::object r = e.readable(at); r.is_valid()) window.append(r);
        units = copied(window);
        units.append(sernum.attr("isnot")(nb::none()));
    }

    nb::object coalesced(nb::handle c) const { return host().func.attr("coalesce")(c, empty); }
    nb::object all(const nb::list& conditions) const { return edge::call_unpacked(host().and_, conditions); }
    nb::object flag(nb::handle condition) const {
        return host().case_(nb::make_tuple(condition, one), "else_"_a = zero);
    }

    // [key,] then the rest, from the columns of a subquery or of the records.
    nb::list leading(nb::handle key_col) const {
        nb::list cols;
        if (keyed) cols.append(nb::borrow(key_col).attr("label")("key"));
        return cols;
    }
    nb::list leading_of(nb::handle c) const { return leading(keyed ? c.attr("key") : nb::object()); }

    const Engine& engine;
    const ModelColumns& model;
    const UnitRowsQuery& query;
    bool keyed = false;
    nb::object zero, one, empty, sernum, at, id, result, sn, ar, key, failed;
    nb::list window, units;
};

// The flag rows' columns up to the flags: [key,] sn, [sernum,] t[, t_hi] (no time: the records give it).
nb::list flag_columns(const Parts& p, nb::handle c) {
    nb::list cols = p.leading_of(c);
    cols.append(c.attr("sn").attr("label")("sn"));
    if (p.query.sernum) cols.append(host().null().attr("label")("sernum"));
    if (p.query.cut != TimeCut::None) {
        cols.append(host().null().attr("label")("t"));
        if (p.engine.records_grouped_first()) cols.append(host().null().attr("label")("t_hi"));
    }
    return cols;
}

void tail_columns(const Parts& p, nb::list& cols) {
    if (!p.query.records) return;
    cols.append(p.zero.attr("label")("records"));
    cols.append(p.zero.attr("label")("failing"));
}

// The records of the window, as the alias x, joined to a subquery of groups by its columns st (a stored
// serial number, for the index), sn[, ar][, key].
struct GroupRecords {
    GroupRecords(const Parts& p, const Shape& shape, nb::handle gc, bool by_area, bool by_key)
        : table(p.model.table.attr("alias")("x")), adapter(host().ClauseAdapter(table)) {
        // Through the index, by the stored text: the exact comparisons then pick the group.
        if (!shape.index.empty()) on.append(cmp(col(p.model.sernum), gc.attr("st"), Py_EQ));
        on.append(cmp(col(p.sn), gc.attr("sn"), Py_EQ));
        if (by_area) on.append(cmp(col(p.ar), gc.attr("ar"), Py_EQ));
        if (by_key) on.append(cmp(col(p.key), gc.attr("key"), Py_EQ));
        for (nb::handle c : p.units) on.append(col(c));
    }
    // An expression on the mapped class, on x.
    nb::object col(nb::handle c) const { return adapter.attr("traverse")(c); }

    nb::object table, adapter;
    nb::list on;
};

// FailureJoin: one row per group with a failure.
nb::object failure_join(const Parts& p, const Shape& shape) {
    const Host& h = host();
    nb::handle func = h.func;
    const ModelColumns& model = p.model;
    // The failures of each group numbered from both ends, and the first and the last kept.
    nb::list part = p.leading(p.key);
    part.append(p.sn);
    part.append(p.ar);
    auto numbered = [&](nb::handle order) {
        return func.attr("row_number")().attr("over")("partition_by"_a = part, "order_by"_a = order);
    };
    nb::list cols = p.leading(p.key);
    cols.append(p.sn.attr("label")("sn"));
    cols.append(p.sernum.attr("label")("st"));
    cols.append(p.ar.attr("label")("ar"));
    cols.append(p.at.attr("label")("at"));
    cols.append(p.id.attr("label")("id"));
    cols.append(numbered(nb::make_tuple(p.at, p.id)).attr("label")("rf"));
    cols.append(numbered(nb::make_tuple(p.at.attr("desc")(), p.id.attr("desc")())).attr("label")("rl"));
    nb::list where = copied(p.units);
    where.append(p.failed);
    nb::object f = h.select(*cols).attr("where")(p.all(where)).attr("subquery")("f");
    nb::object fc = f.attr("c");
    nb::object first = cmp(fc.attr("rf"), p.one, Py_EQ), last = cmp(fc.attr("rl"), p.one, Py_EQ);
    auto end = [&](nb::handle which, const char* column, const char* label) {
        return func.attr("max")(h.case_(nb::make_tuple(which, fc.attr(column)))).attr("label")(label);
    };
    nb::list group = p.leading_of(fc);
    group.append(fc.attr("sn"));
    group.append(fc.attr("ar"));
    nb::list ends = copied(group);
    ends.append(func.attr("max")(fc.attr("st")).attr("label")("st"));
    ends.append(end(first, "at", "fb_at"));
    ends.append(end(first, "id", "fb_id"));
    ends.append(end(last, "at", "lb_at"));
    ends.append(end(last, "id", "lb_id"));
    nb::object b =
        h.select(*ends).attr("where")(h.or_(first, last)).attr("group_by")(*group).attr("subquery")("b");
    nb::object bc = b.attr("c");

    // The records of those groups, under the same conditions.
    const GroupRecords x(p, shape, bc, true, p.keyed);
    nb::object x_at = x.col(model.created_at), x_id = x.col(model.id);
    auto beyond = [&](const char* t, const char* i, int op) {
        return h.or_(cmp(x_at, bc.attr(t), op),
                     h.and_(cmp(x_at, bc.attr(t), Py_EQ), cmp(x_id, bc.attr(i), op)));
    };
    auto any = [&](nb::handle condition) { return func.attr("max")(p.flag(condition)); };
    nb::list out = flag_columns(p, bc);
    out.append((p.one - any(beyond("fb_at", "fb_id", Py_LT))).attr("label")("fpy_bad"));
    out.append((p.one - any(beyond("lb_at", "lb_id", Py_GT))).attr("label")("bad"));
    out.append(any(beyond("fb_at", "fb_id", Py_GT)).attr("label")("retested"));
    tail_columns(p, out);
    nb::list by = p.leading_of(bc);
    by.append(bc.attr("sn"));
    by.append(bc.attr("ar"));
    // An inner join (every failure finds at least itself), so that a hash join may hash either side.
    nb::object joined =
        h.select(*out).attr("select_from")(b.attr("join")(x.table, p.all(x.on))).attr("group_by")(*by);
    return p.engine.hinted_join(joined, x.table, shape);
}

// The records of the window whose unit (by_area: whose (unit, area) group) has a record that did not pass:
// `lead` (written on the mapped class), then sn, ar, at, id and nb (1 for a record that did not pass).
nb::object failing_records(const Parts& p, const Shape& shape, nb::list cols, bool by_area) {
    const Host& h = host();
    cols.append(p.sn.attr("label")("sn"));
    cols.append(p.ar.attr("label")("ar"));
    cols.append(p.at.attr("label")("at"));
    cols.append(p.id.attr("label")("id"));
    cols.append(p.flag(p.failed).attr("label")("nb"));
    nb::list failing_where = copied(p.units);
    failing_where.append(p.failed);
    nb::list group;
    group.append(p.sn);
    if (by_area) group.append(p.ar);
    if (p.engine.failing_pick() == FailingPick::In) {
        nb::object failing = h.select(*group).attr("where")(p.all(failing_where));
        nb::list where = copied(p.units);
        where.append((by_area ? edge::call_unpacked(h.tuple_, group) : p.sn).attr("in_")(failing));
        return h.select(*cols).attr("where")(p.all(where));
    }
    // Each failing group once, carrying a stored serial number for the index to look its records up by.
    nb::list gcols;
    gcols.append(p.sn.attr("label")("sn"));
    if (by_area) gcols.append(p.ar.attr("label")("ar"));
    gcols.append(h.func.attr("max")(p.sernum).attr("label")("st"));
    nb::object g =
        h.select(*gcols).attr("where")(p.all(failing_where)).attr("group_by")(*group).attr("subquery")("g");
    const GroupRecords x(p, shape, g.attr("c"), by_area, false);
    nb::list xcols;
    for (nb::handle c : cols) xcols.append(x.col(c));
    nb::object joined = h.select(*xcols).attr("select_from")(g.attr("join")(x.table, p.all(x.on)));
    return p.engine.hinted_join(joined, x.table, shape);
}

// Each of failing_records' records (columns rc) beside the one before it in its group (`part`, ordered by
// (at, id)), a look back only: `first`, it is the group's first and did not pass; `after`, it follows one
// that did not pass; `last`, whose sum over a group is 1 exactly when its last record did not pass (those
// that did not pass, less those that follow one that did not).
struct LookBack {
    LookBack(const Parts& p, nb::handle rc, nb::handle part) {
        const Host& h = host();
        nb::object before = h.func.attr("lag")(rc.attr("nb"))
                                .attr("over")("partition_by"_a = part,
                                              "order_by"_a = nb::make_tuple(rc.attr("at"), rc.attr("id")));
        after = p.flag(cmp(before, p.one, Py_EQ));
        first = p.flag(h.and_(cmp(rc.attr("nb"), p.one, Py_EQ), before.attr("is_")(nb::none())));
        last = rc.attr("nb") - after;
    }
    nb::object first, after, last;
};

// FailingUnits: one row per record of a unit that has a failure, `bad` summed by the unit. Only a look back:
// a look ahead (lead) makes SQLite hold each group in a table of its own, and its copies of the texts
// serialize concurrent statements on the allocator's lock.
nb::object failing_units(const Parts& p, const Shape& shape) {
    nb::object r = failing_records(p, shape, p.leading(p.key), false).attr("subquery")("r");
    nb::object rc = r.attr("c");
    nb::list part = p.leading_of(rc);
    part.append(rc.attr("sn"));
    part.append(rc.attr("ar"));
    const LookBack back(p, rc, part);
    nb::list out = flag_columns(p, rc);
    out.append(back.first.attr("label")("fpy_bad"));
    out.append(back.last.attr("label")("bad"));
    out.append(back.after.attr("label")("retested"));
    tail_columns(p, out);
    return host().select(*out);
}

}  // namespace

ModelColumns model_columns() {
    const Host& h = host();
    nb::object mapper = h.inspect(h.TestData);
    nb::object mapped = mapper.attr("columns");
    auto column = [&](const char* name) { return edge::getitem(mapped, nb::str(name)); };
    return ModelColumns{h.TestData,     mapper.attr("local_table"), column("id"),        column("sernum"),
                        column("area"), column("result"),           column("created_at")};
}

nb::object unit_rows(const Engine& engine, const Shape& shape, const ModelColumns& model,
                     const UnitRowsQuery& q) {
    const Host& h = host();
    nb::handle func = h.func;
    const Parts p(engine, model, q);

    // Every record of the window: the unit's times (and records); grouped by unit here already where the
    // engine does better so (t then the earliest time, t_hi the latest).
    const bool grouped = engine.records_grouped_first();
    auto per_unit = [&](const char* fn, nb::object c) { return grouped ? func.attr(fn)(c) : c; };
    nb::list cols = p.leading(p.key);
    cols.append(p.sn.attr("label")("sn"));
    if (q.sernum) cols.append(per_unit("min", p.sernum).attr("label")("sernum"));
    if (q.cut != TimeCut::None) {
        nb::object t = engine.row_time(p.at, q.cut);
        cols.append(per_unit("min", t).attr("label")("t"));
        if (grouped) cols.append(func.attr("max")(t).attr("label")("t_hi"));
    }
    cols.append(p.zero.attr("label")("fpy_bad"));
    cols.append(p.zero.attr("label")("bad"));
    cols.append(p.zero.attr("label")("retested"));
    if (q.records) {
        cols.append(per_unit("sum", p.one).attr("label")("records"));
        cols.append(per_unit("sum", p.flag(cmp(engine.exact(p.result), nb::str("FAIL"), Py_EQ)))
                        .attr("label")("failing"));
    }
    nb::object records = h.select(*cols).attr("where")(p.all(q.records ? p.window : p.units));
    if (grouped) {
        nb::list by;
        if (p.keyed) by.append(p.key);
        by.append(p.sn);
        records = records.attr("group_by")(*by);
    }
    nb::object flags = shape.kind == Shape::FailureJoin ? failure_join(p, shape) : failing_units(p, shape);

    nb::object uc = h.union_all(records, flags).attr("subquery")("u").attr("c");
    nb::list group = p.leading_of(uc);
    group.append(uc.attr("sn"));
    nb::list out = copied(group);
    if (q.sernum) out.append(func.attr("min")(uc.attr("sernum")).attr("label")("sernum"));
    if (q.cut != TimeCut::None) {
        out.append(engine.unit_time(func.attr("min")(uc.attr("t")), q.cut).attr("label")("lo"));
        out.append(
            engine.unit_time(func.attr("max")(uc.attr(grouped ? "t_hi" : "t")), q.cut).attr("label")("hi"));
    }
    // `bad` is a count of groups whose last record did not pass (a flag per group of FailureJoin).
    out.append(func.attr("max")(uc.attr("fpy_bad")).attr("label")("fpy_bad"));
    out.append(p.flag(cmp(func.attr("sum")(uc.attr("bad")), p.zero, Py_GT)).attr("label")("bad"));
    out.append(func.attr("max")(uc.attr("retested")).attr("label")("retested"));
    if (q.records)
        for (const char* f : {"records", "failing"})
            out.append(func.attr("sum")(uc.attr(f)).attr("label")(f));
    return engine.many_groups(h.select(*out).attr("group_by")(*group));
}

nb::object station_counts(const Engine& engine, const Shape& shape, const ModelColumns& model,
                          const UnitRowsQuery& q) {
    const Host& h = host();
    nb::handle func = h.func;
    const Parts p(engine, model, q);
    const size_t n = q.keys.size();
    auto number = [&](size_t i) { return h.literal_column(nb::str("{}").format(i)); };
    auto name = [](const char* stem, size_t i) { return nb::str("{}{}").format(stem, i); };
    nb::list keys, each;
    for (nb::handle k : q.keys) keys.append(engine.exact(p.coalesced(k)));
    // One row per kind, to turn a row of every kind's ends into a row per kind.
    for (size_t i = 0; i < n; ++i) each.append(h.select(number(i).attr("label")("k")));
    nb::object kind_table = edge::call_unpacked(h.union_all, each).attr("subquery")("kinds");
    nb::object kind = kind_table.attr("c").attr("k");
    nb::object failing = p.flag(cmp(engine.exact(p.result), nb::str("FAIL"), Py_EQ));
    nb::list parts;

    // Units and records per station: records without a serial number are records of no unit.
    auto counted = [&](size_t i, nb::handle key, nb::object units, nb::object records, nb::object fails) {
        return h
            .select(number(i).attr("label")("kind"), engine.exact(key).attr("label")("key"),
                    units.attr("label")("units"), func.attr("sum")(records).attr("label")("records"),
                    func.attr("sum")(fails).attr("label")("failing"), p.zero.attr("label")("fpy_bad"),
                    p.zero.attr("label")("bad"))
            .attr("group_by")(key);
    };
    if (engine.station_grouping() == StationGrouping::Shared) {
        nb::list cols, by;
        cols.append(p.sn.attr("label")("sn"));
        by.append(p.sn);
        for (size_t i = 0; i < n; ++i) {
            cols.append(nb::borrow(keys[i]).attr("label")(name("k", i)));
            by.append(keys[i]);
        }
        cols.append(func.attr("count")().attr("label")("records"));
        cols.append(func.attr("sum")(failing).attr("label")("failing"));
        nb::object s =
            engine.many_groups(h.select(*cols).attr("where")(p.all(p.window)).attr("group_by")(*by))
                .attr("cte")("s");
        nb::object sc = s.attr("c");
        for (size_t i = 0; i < n; ++i)
            parts.append(counted(i, nb::getattr(sc, name("k", i)),
                                 func.attr("count")(h.distinct(sc.attr("sn"))), sc.attr("records"),
                                 sc.attr("failing")));
    } else {
        // Each (station, unit) group passes on only whether it is a unit: its serial number, a text as wide
        // as the column, would be written out for nothing (on MariaDB past tmp_table_size, to disk).
        nb::object unit = p.flag(p.sernum.attr("isnot")(nb::none()));
        for (size_t i = 0; i < n; ++i) {
            nb::object g = engine
                               .many_groups(h.select(nb::borrow(keys[i]).attr("label")("key"),
                                                     func.attr("max")(unit).attr("label")("unit"),
                                                     func.attr("count")().attr("label")("records"),
                                                     func.attr("sum")(failing).attr("label")("failing"))
                                                .attr("where")(p.all(p.window))
                                                .attr("group_by")(keys[i], p.sn))
                               .attr("subquery")(name("g", i));
            nb::object gc = g.attr("c");
            parts.append(counted(i, gc.attr("key"), func.attr("sum")(gc.attr("unit")), gc.attr("records"),
                                 gc.attr("failing")));
        }
    }

    // The groups with a failure, each record with the verdict of the one before it in its station's group,
    // once per kind (LookBack): fb for a group's first record that did not
    // pass, and v, whose sum over a station's unit counts its groups whose last record did not pass.
    nb::list rcols;
    for (size_t i = 0; i < n; ++i) rcols.append(nb::borrow(keys[i]).attr("label")(name("k", i)));
    nb::object r = failing_records(p, shape, rcols, true).attr("subquery")("r");
    nb::object rc = r.attr("c");
    nb::list ends;
    ends.append(rc.attr("sn"));
    for (size_t i = 0; i < n; ++i) {
        nb::object ki = nb::getattr(rc, name("k", i));
        ends.append(ki);
        const LookBack back(p, rc, nb::make_tuple(ki, rc.attr("sn"), rc.attr("ar")));
        ends.append(back.first.attr("label")(name("fb", i)));
        ends.append(back.last.attr("label")(name("v", i)));
    }
    nb::object e = h.select(*ends).attr("subquery")("e");
    nb::object ec = e.attr("c");
    nb::list fb, v, key_of, counting;
    for (size_t i = 0; i < n; ++i) {
        nb::object is_i = cmp(kind, number(i), Py_EQ);
        key_of.append(nb::make_tuple(is_i, nb::getattr(ec, name("k", i))));
        fb.append(nb::make_tuple(is_i, nb::getattr(ec, name("fb", i))));
        v.append(nb::make_tuple(is_i, nb::getattr(ec, name("v", i))));
        counting.append(cmp(nb::getattr(ec, name("fb", i)), p.one, Py_EQ));
        counting.append(cmp(nb::getattr(ec, name("v", i)), p.zero, Py_NE));
    }
    // Only records that did not pass, or follow one that did not, count for either.
    nb::object x =
        h.select(kind.attr("label")("kind"), edge::call_unpacked(h.case_, key_of).attr("label")("key"),
                 ec.attr("sn").attr("label")("sn"), edge::call_unpacked(h.case_, fb).attr("label")("fb"),
                 edge::call_unpacked(h.case_, v).attr("label")("v"))
            .attr("select_from")(e.attr("join")(kind_table, cmp(p.one, p.one, Py_EQ)))
            .attr("where")(edge::call_unpacked(h.or_, counting))
            .attr("subquery")("x");
    nb::object xc = x.attr("c");
    // Per station and unit, then per station.
    nb::object y = h.select(xc.attr("kind").attr("label")("kind"), xc.attr("key").attr("label")("key"),
                            func.attr("max")(xc.attr("fb")).attr("label")("fb"),
                            p.flag(cmp(func.attr("sum")(xc.attr("v")), p.zero, Py_GT)).attr("label")("lb"))
                       .attr("group_by")(xc.attr("kind"), xc.attr("key"), xc.attr("sn"))
                       .attr("subquery")("y");
    nb::object yc = y.attr("c");
    nb::object flagged =
        h.select(yc.attr("kind"), engine.exact(yc.attr("key")).attr("label")("key"),
                 p.zero.attr("label")("units"), p.zero.attr("label")("records"),
                 p.zero.attr("label")("failing"), func.attr("sum")(yc.attr("fb")).attr("label")("fpy_bad"),
                 func.attr("sum")(yc.attr("lb")).attr("label")("bad"))
            .attr("group_by")(yc.attr("kind"), yc.attr("key"));
    parts.append(flagged);

    nb::object uc = edge::call_unpacked(h.union_all, parts).attr("subquery")("u").attr("c");
    nb::object units = func.attr("sum")(uc.attr("units"));
    return h
        .select(uc.attr("kind"), uc.attr("key"), units.attr("label")("units"),
                (units - func.attr("sum")(uc.attr("fpy_bad"))).attr("label")("fpy_pass"),
                (units - func.attr("sum")(uc.attr("bad"))).attr("label")("pass"),
                func.attr("sum")(uc.attr("records")).attr("label")("records"),
                func.attr("sum")(uc.attr("failing")).attr("label")("failing"))
        .attr("group_by")(uc.attr("kind"), uc.attr("key"));
}

}  // namespace orlith::analytics::py
