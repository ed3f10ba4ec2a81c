#include "py/count/clickhouse_sql.hpp"

#include <initializer_list>
#include <string_view>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/conditions.hpp"

namespace orlith::analytics::py::clickhouse {

namespace {

// Over arrays of occurrence numbers (u: 1 at the first time its key appears) and passes (p): a group's
// first record, and one that is not, that did not pass.
constexpr const char* kFirstFailed = "(u, p) -> u = 1 AND NOT p";
constexpr const char* kLaterFailed = "(u, p) -> u > 1 AND NOT p";
// The station of each record that is its (station, area) group's first, and did not pass.
constexpr const char* kStationFailed = "(s, u, p) -> u = 1 AND NOT p";
// One number per (station, area) from their dense numbers within the unit (each below 2^32).
constexpr const char* kPairNumber = "(s, a) -> s * 4294967296 + a";
constexpr const char* kField[] = {"",
                                  "x -> tupleElement(x, 1)",
                                  "x -> tupleElement(x, 2)",
                                  "x -> tupleElement(x, 3)",
                                  "x -> tupleElement(x, 4)",
                                  "x -> tupleElement(x, 5)",
                                  "x -> tupleElement(x, 6)"};
// (kind, verdict, station): 1 the station's first-pass verdict failed, 2 its final verdict; per kind.
constexpr const char* kFailedAt[2][2] = {{"x -> (0, 1, x)", "x -> (0, 2, x)"},
                                         {"x -> (1, 1, x)", "x -> (1, 2, x)"}};
// Over a list sorted by (key, sernum) and the dense ranks of its keys: the keys from the highest down, each
// key's units still by serial number.
constexpr const char* kKeyDescending = "(x, r) -> (-r, tupleElement(x, 2))";
// A unit's records and their occurrence numbers by area: the first record of each area.
constexpr const char* kFirstOfArea = "(r, u) -> u = 1";
// Records as sorted_records({area}) makes them: by time, then by area.
constexpr const char* kTimeThenArea = "r -> (tupleElement(r, 1), tupleElement(r, 3))";
// An area and its number in the unit's path: (area, how many areas came before it).
constexpr const char* kPlace = "(a, i) -> (a, i - 1)";

nb::object fn(const char* name) {
    return edge::getattr(host().func, name);
}
nb::object sql(const char* text) {
    return host().literal_column(text);
}
nb::object column(const char* name) {
    return edge::getattr(host().TestData, name);
}
nb::object cmp(nb::handle a, nb::handle b, int op) {
    return edge::compare_object(a, b, op);
}
// The column with null read as "": null and "" are one area, one station.
nb::object key_of(const char* name) {
    return fn("ifNull")(column(name), sql("''"));
}
nb::object result_is(const char* quoted) {
    return cmp(key_of("result"), sql(quoted), Py_EQ);
}
nb::object is_set(const char* name) {
    return column(name).attr("isnot")(nb::none());
}

nb::object all_of(const nb::list& conditions, std::initializer_list<nb::object> more = {}) {
    nb::list all;
    for (nb::handle c : conditions) all.append(c);
    for (const nb::object& c : more) all.append(c);
    return conjunction(all);
}
// The records that make units: a serial number and a time.
nb::object unit_records(const nb::list& conditions) {
    return all_of(conditions, {is_set("sernum"), is_set("created_at")});
}

nb::object field(int i, nb::handle records) {
    return fn("arrayMap")(sql(kField[i]), records);
}
// The unit's records as tuples that sort by (created_at, id), then `extra` columns.
nb::object sorted_records(std::initializer_list<nb::object> extra) {
    nb::list items;
    items.append(column("created_at"));
    items.append(column("id"));
    for (const nb::object& e : extra) items.append(e);
    return fn("arraySort")(fn("groupArray")(edge::call_unpacked(fn("tuple"), items)));
}

// Per unit (a GROUP BY sernum): whether some group's first record did not pass, whether some group's last
// did not, and whether it was tested again (a record that did not pass, followed by one of its group).
struct UnitFlags {
    nb::object first_failed, last_failed, retested;
};

UnitFlags unit_flags() {
    nb::object records = sorted_records({key_of("area"), result_is("'PASS'")});
    nb::object areas = field(3, records), passes = field(4, records);
    nb::object from_end = fn("arrayEnumerateUniq")(fn("arrayReverse")(areas));
    nb::object passes_from_end = fn("arrayReverse")(passes);
    return {fn("arrayExists")(sql(kFirstFailed), fn("arrayEnumerateUniq")(areas), passes),
            fn("arrayExists")(sql(kFirstFailed), from_end, passes_from_end),
            fn("arrayExists")(sql(kLaterFailed), from_end, passes_from_end)};
}

// YYYYMMDD, or YYYYMMDDHH, of a time that is never null.
nb::object bucket_number(nb::handle t, bool hourly) {
    nb::object at = fn("assumeNotNull")(t);
    nb::object day = fn("toYYYYMMDD")(at);
    return hourly ? day * sql("100") + fn("toHour")(at) : day;
}

nb::list bounds(const TimeWindow& window) {
    nb::list out;
    nb::object at = column("created_at");
    if (edge::truth(window.start)) out.append(cmp(at, window.start, Py_GE));
    if (edge::truth(window.end)) out.append(fn("not")(cmp(at, window.end, Py_GT)));
    return out;
}

}  // namespace

nb::list conditions(const TimeWindow& window, const Filters& filters) {
    nb::list out = bounds(window);
    nb::object none = nb::none();
    for (nb::handle c : build_filter_conditions(none, none, filters.duttype, filters.machine, filters.area))
        out.append(c);
    return out;
}

nb::object counting_statement(const nb::list& conditions, bool hourly, bool retested) {
    const Host& s = host();
    nb::object at = column("created_at");
    const UnitFlags flags = unit_flags();
    nb::list inner;
    inner.append(bucket_number(fn("min")(at), hourly).attr("label")("lo"));
    inner.append(flags.first_failed.attr("label")("fpy_bad"));
    inner.append(bucket_number(fn("max")(at), hourly).attr("label")("hi"));
    inner.append(flags.last_failed.attr("label")("bad"));
    if (retested) inner.append(flags.retested.attr("label")("retested"));
    nb::object units = edge::call_unpacked(s.select, inner)
                           .attr("where")(unit_records(conditions))
                           .attr("group_by")(column("sernum"))
                           .attr("subquery")("u");
    nb::object c = units.attr("c");
    nb::list keys, out;
    for (const char* name : {"lo", "fpy_bad", "hi", "bad", "retested"}) {
        if (!retested && std::string_view(name) == "retested") continue;
        keys.append(edge::getattr(c, name));
        out.append(edge::getattr(c, name));
    }
    out.append(fn("count")().attr("label")("units"));
    return edge::call_unpacked(edge::call_unpacked(s.select, out).attr("group_by"), keys);
}

nb::object options_statement(const TimeWindow& w) {
    nb::list window = bounds(w);
    auto values = [&](const char* name, const char* label) {
        return fn("groupUniqArrayIf")(column(name), cmp(key_of(name), sql("''"), Py_NE)).attr("label")(label);
    };
    nb::object statement =
        host().select(values("duttype", "duttypes"), values("machine", "machines"), values("area", "areas"));
    if (window.size() == 0) return statement;
    return statement.attr("where")(all_of(window));
}

nb::object pareto_statement(const nb::list& conditions) {
    nb::object area = key_of("area"), step = column("step_name");
    return host()
        .select(area.attr("label")("area_key"), step, fn("count")().attr("label")("tested"),
                fn("countIf")(result_is("'FAIL'")).attr("label")("failed"))
        .attr("where")(all_of(conditions, {is_set("step_name")}))
        .attr("group_by")(area, step);
}

nb::object stations_statement(const nb::list& conditions) {
    const Host& s = host();
    // Per unit that has a record not passing, one pass over its records by (created_at, id) for both kinds
    // of station: the first occurrence of a (station, area) pair is that group's first record, in reverse
    // its last. A unit whose records all passed fails no verdict anywhere, so its records are not even
    // grouped; the units are counted per station with the records.
    nb::object records =
        sorted_records({key_of("machine"), key_of("duttype"), key_of("area"), result_is("'PASS'")});
    nb::object areas = fn("arrayEnumerateDense")(field(5, records)), passes = field(6, records);
    nb::object reverse = fn("arrayReverse"), distinct = fn("arrayDistinct");
    nb::list failed;
    for (int kind = 0; kind < 2; ++kind) {
        nb::object names = field(3 + kind, records);
        nb::object groups = fn("arrayMap")(sql(kPairNumber), fn("arrayEnumerateDense")(names), areas);
        nb::object first =
            fn("arrayFilter")(sql(kStationFailed), names, fn("arrayEnumerateUniq")(groups), passes);
        nb::object last = fn("arrayFilter")(sql(kStationFailed), reverse(names),
                                            fn("arrayEnumerateUniq")(reverse(groups)), reverse(passes));
        // Once per station of the unit, however many of its groups failed.
        failed.append(fn("arrayMap")(sql(kFailedAt[kind][0]), distinct(first)));
        failed.append(fn("arrayMap")(sql(kFailedAt[kind][1]), distinct(last)));
    }
    // GLOBAL: the server that was asked finds these units once and sends them to every shard.
    nb::object not_passing = s.select(column("sernum"))
                                 .attr("where")(all_of(conditions, {is_set("sernum"), is_set("created_at"),
                                                                    fn("not")(result_is("'PASS'"))}))
                                 .attr("scalar_subquery")();
    nb::object units = s.select(edge::call_unpacked(fn("arrayConcat"), failed).attr("label")("failed"))
                           .attr("where")(all_of(conditions, {is_set("sernum"), is_set("created_at"),
                                                              fn("globalIn")(column("sernum"), not_passing)}))
                           .attr("group_by")(column("sernum"))
                           .attr("subquery")("u");
    nb::object zero = sql("0");
    // One row per (unit, station, verdict) that failed; the units, records and failing records of each
    // station apart, from one plain GROUP BY per kind (a unit's records lie on one shard, or the server
    // merges the exact sets).
    nb::object per_unit = s.select(
        fn("arrayJoin")(units.attr("c").attr("failed")).attr("label")("station_key"),
        zero.attr("label")("n_units"), zero.attr("label")("n_records"), zero.attr("label")("n_failing"));
    auto records_of = [&](const char* tag, const char* name) {
        nb::object key = key_of(name);
        // Never null, even for a station whose records all lack a serial number.
        nb::object unit = fn("uniqExactIf")(fn("assumeNotNull")(column("sernum")),
                                            s.and_(is_set("sernum"), is_set("created_at")));
        return s
            .select(fn("tuple")(sql(tag), zero, key), unit, fn("count")(), fn("countIf")(result_is("'FAIL'")))
            .attr("where")(all_of(conditions))
            .attr("group_by")(key);
    };
    nb::object rows = per_unit.attr("union_all")(records_of("0", "machine"), records_of("1", "duttype"))
                          .attr("subquery")("r");
    nb::object r = rows.attr("c");
    nb::object station = r.attr("station_key"), units_of = fn("sum")(r.attr("n_units"));
    nb::object verdict = fn("tupleElement")(station, sql("2"));
    auto passing = [&](const char* which) {
        return units_of - fn("countIf")(cmp(verdict, sql(which), Py_EQ));
    };
    nb::object kind = fn("tupleElement")(station, sql("1")), name = fn("tupleElement")(station, sql("3"));
    return s
        .select(kind.attr("label")("kind"), name.attr("label")("station"), units_of.attr("label")("units"),
                passing("1").attr("label")("fpy_pass"), passing("2").attr("label")("pass_"),
                fn("sum")(r.attr("n_records")).attr("label")("records"),
                fn("sum")(r.attr("n_failing")).attr("label")("failing"))
        .attr("group_by")(kind, name);
}

nb::object page_statement(const nb::list& conditions, nb::handle sernums) {
    nb::object area = key_of("area"), sernum = column("sernum");
    // The group's records in order, each nullable text as (is null, value); argMin and argMax of a text
    // crash 18.16 where it merges them.
    auto nullable = [](const char* name) {
        return std::pair{fn("isNull")(column(name)), fn("ifNull")(column(name), sql("''"))};
    };
    auto [result_null, result] = nullable("result");
    auto [machine_null, machine] = nullable("machine");
    auto [duttype_null, duttype] = nullable("duttype");
    nb::object records = sorted_records({result_null, result, machine_null, machine, duttype_null, duttype});
    // The text at tuple position `at` (its null flag just before it) of the group's first or last record.
    auto text_of_end = [&](const char* end, const char* flag, const char* at) {
        nb::object r = fn("arrayElement")(records, sql(end));
        return fn("if")(fn("tupleElement")(r, sql(flag)), sql("NULL"), fn("tupleElement")(r, sql(at)));
    };
    nb::object at = column("created_at");
    nb::object failing =
        fn("groupUniqArrayIf")(column("step_name"), host().and_(result_is("'FAIL'"), is_set("step_name")));
    nb::object last_id = fn("tupleElement")(fn("arrayElement")(records, sql("-1")), sql("2"));
    return host()
        .select(
            sernum, area.attr("label")("area_key"), fn("count")().attr("label")("n"),
            text_of_end("1", "3", "4").attr("label")("first_result"), fn("min")(at).attr("label")("first_at"),
            text_of_end("-1", "3", "4").attr("label")("last_result"), fn("max")(at).attr("label")("last_at"),
            failing.attr("label")("failing"), text_of_end("1", "5", "6").attr("label")("first_machine"),
            text_of_end("-1", "5", "6").attr("label")("last_machine"),
            text_of_end("-1", "7", "8").attr("label")("last_duttype"), last_id.attr("label")("last_id"))
        .attr("where")(all_of(conditions, {is_set("created_at"), sernum.attr("in_")(sernums)}))
        .attr("group_by")(sernum, area);
}

namespace {

// The unit's sort key, in its GROUP BY sernum.
nb::object sort_key(core::UnitSortKey key) {
    nb::object at = column("created_at");
    auto of_latest = [](const char* name) {
        // The latest record by (created_at, id) names it.
        return fn("tupleElement")(fn("arrayElement")(sorted_records({key_of(name)}), sql("-1")), sql("3"));
    };
    switch (key) {
        case core::UnitSortKey::Duttype:
            return of_latest("duttype");
        case core::UnitSortKey::Machine:
            return of_latest("machine");
        case core::UnitSortKey::Records:
            return fn("count")();
        case core::UnitSortKey::FirstAt:
            return fn("min")(at);
        case core::UnitSortKey::LastAt:
            return fn("max")(at);
        case core::UnitSortKey::Sernum:
            break;
    }
    return column("sernum");
}

}  // namespace

nb::object list_statement(const nb::list& conditions, const UnitQuery& q) {
    const Host& s = host();
    const UnitFlags flags = unit_flags();
    nb::list having;
    if (!q.first.is_none()) {
        nb::object at = fn(q.by_last ? "max" : "min")(column("created_at"));
        having.append(cmp(at, q.first, Py_GE));
        if (!q.next.is_none()) having.append(cmp(at, q.next, Py_LT));
    }
    for (const auto& [flag, set] : q.flags) {
        nb::handle f = flag == UnitQuery::Flag::FirstFailed  ? flags.first_failed
                       : flag == UnitQuery::Flag::LastFailed ? flags.last_failed
                                                             : flags.retested;
        having.append(cmp(f, sql(set ? "1" : "0"), Py_EQ));
    }
    if (!q.step.is_none()) {
        nb::list failed;
        failed.append(cmp(column("step_name"), q.step, Py_EQ));
        failed.append(result_is("'FAIL'"));
        if (!q.step_area.is_none()) failed.append(cmp(key_of("area"), q.step_area, Py_EQ));
        having.append(cmp(fn("countIf")(conjunction(failed)), sql("0"), Py_GT));
    }
    nb::object units =
        s.select(column("sernum").attr("label")("sn"), sort_key(q.order.key).attr("label")("k"))
            .attr("where")(unit_records(conditions))
            .attr("group_by")(column("sernum"));
    if (having.size() > 0) units = units.attr("having")(all_of(having));
    nb::object m = units.attr("subquery")("m").attr("c");
    // Sorted by (key, sernum) as tuples compare; ClickHouse compares texts by their bytes, which for
    // UTF-8 is the order of the code points.
    nb::object listed = s.select(fn("count")().attr("label")("total"),
                                 fn("arraySort")(fn("groupArray")(fn("tuple")(m.attr("k"), m.attr("sn"))))
                                     .attr("label")("listed"))
                            .attr("subquery")("l")
                            .attr("c");
    nb::object sorted = listed.attr("listed");
    if (q.order.descending)
        sorted = fn("arraySort")(sql(kKeyDescending), sorted, fn("arrayEnumerateDense")(field(1, sorted)));
    nb::object page = field(2, fn("arraySlice")(sorted, nb::int_(q.offset + 1), nb::int_(q.limit)));
    return s.select(listed.attr("total"), page.attr("label")("page"));
}

nb::object station_condition(const char* name, nb::handle station) {
    return cmp(key_of(name), station, Py_EQ);
}

nb::object area_order_statement(const nb::list& conditions) {
    const Host& s = host();
    // The first occurrence of an area in the unit's records by (created_at, id) is its first record; the
    // path sorts these by time and a tie in time by name, so that every unit has one path.
    nb::object records = sorted_records({key_of("area")});
    nb::object firsts =
        fn("arrayFilter")(sql(kFirstOfArea), records, fn("arrayEnumerateUniq")(field(3, records)));
    nb::object path = field(3, fn("arraySort")(sql(kTimeThenArea), firsts));
    nb::object u = s.select(path.attr("label")("path"))
                       .attr("where")(unit_records(conditions))
                       .attr("group_by")(column("sernum"))
                       .attr("subquery")("u")
                       .attr("c");
    nb::object places = u.attr("path");
    nb::object placed =
        s.select(fn("arrayJoin")(fn("arrayMap")(sql(kPlace), places, fn("arrayEnumerate")(places)))
                     .attr("label")("placed"))
            .attr("subquery")("j")
            .attr("c");
    nb::object area = fn("tupleElement")(placed.attr("placed"), sql("1"));
    nb::object place = fn("tupleElement")(placed.attr("placed"), sql("2"));
    return s
        .select(area.attr("label")("area_key"), fn("count")().attr("label")("units"),
                fn("sum")(place).attr("label")("position_sum"))
        .attr("group_by")(area);
}

nb::object table_engine_statement(nb::handle database) {
    return host().text(
        database.is_none()
            ? "SELECT engine, engine_full FROM system.tables "
              "WHERE database = currentDatabase() AND name = :name"
            : "SELECT engine, engine_full FROM system.tables WHERE database = :database AND name = :name");
}

}  // namespace orlith::analytics::py::clickhouse
