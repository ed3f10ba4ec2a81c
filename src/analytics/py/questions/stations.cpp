// POST /stations: the unit yields of each machine and each product type on its own records, worst first.
#include <map>

#include "core/stations.hpp"
#include "py/count/clickhouse.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/values.hpp"
#include "py/questions/unit_sql.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// The rows of one kind of station (machine or product type), ranked, as the answer lists them.
nb::list ranked_rows(std::map<std::string, core::StationRow>& rows, const char* column) {
    std::vector<core::StationRow> ranked;
    for (auto& [name, r] : rows) {
        r.name = name;
        ranked.push_back(r);
    }
    core::rank_stations(ranked);
    nb::list out;
    for (const core::StationRow& r : ranked) {
        nb::dict d;
        d[column] = py_text(r.name);
        d["units"] = nb::int_(r.units);
        d["fpy_pass"] = nb::int_(r.fpy_pass);
        d["fpy_rate"] = rate_object(r.fpy_rate);
        d["pass"] = nb::int_(r.pass);
        d["yield_rate"] = rate_object(r.yield_rate);
        d["records"] = nb::int_(r.records);
        d["failing_records"] = nb::int_(r.failing_records);
        out.append(d);
    }
    return out;
}

nb::list station_rows(const UnitSql& sql, const nb::list& conditions, const char* column) {
    nb::handle m = sql.model;
    nb::object one = sql.literal_column("1");
    nb::object count = sql.func.attr("count");
    nb::object key = sql.text_key(m.attr(column));
    std::map<std::string, core::StationRow> rows;

    nb::object failing = count(sql.case_(nb::make_tuple(sql.exact_eq(m.attr("result"), "FAIL"), one)));
    nb::object records = sql.select(key.attr("label")("key"), count().attr("label")("records"),
                                    failing.attr("label")("failing"))
                             .attr("where")(sql.all_of(conditions))
                             .attr("group_by")(key);
    for (nb::handle row : sql.run_grouped(records)) {
        core::StationRow& r = rows[text_of(edge::getitem(row, 0))];
        r.records += count_of(edge::getitem(row, 1));
        r.failing_records += count_of(edge::getitem(row, 2));
    }

    nb::object units = sql.unit_verdicts(conditions, key).attr("subquery")("u");
    nb::object c = units.attr("c");
    auto passing = [&](const char* flag) {
        return count(sql.case_(nb::make_tuple(edge::compare_object(c.attr(flag), one, Py_EQ), one)));
    };
    nb::object per_station =
        sql.select(c.attr("key"), count().attr("label")("units"), passing("fpy_ok").attr("label")("fpy_pass"),
                   passing("ok").attr("label")("pass"))
            .attr("group_by")(c.attr("key"));
    for (nb::handle row : sql.run_grouped(per_station)) {
        core::StationRow& r = rows[text_of(edge::getitem(row, 0))];
        r.units += count_of(edge::getitem(row, 1));
        r.fpy_pass += count_of(edge::getitem(row, 2));
        r.pass += count_of(edge::getitem(row, 3));
    }
    return ranked_rows(rows, column);
}

}  // namespace

nb::object get_station_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow bounds = TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    if (!bounds.complete()) return err_answer(kParamError, start, 400);
    return guarded("get_station_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::dict data;
        if (clickhouse::serves(db)) {
            clickhouse::StationTables tables =
                clickhouse::stations(db, clickhouse::conditions(bounds, filters));
            data["machines"] = ranked_rows(tables.machines, "machine");
            data["duttypes"] = ranked_rows(tables.duttypes, "duttype");
            return ok_answer("DATA_VISUAL_STATIONS_SUCCESS", data, start);
        }
        UnitSql sql(db);
        nb::list conditions = window_conditions(bounds, filters);
        data["machines"] = station_rows(sql, conditions, "machine");
        data["duttypes"] = station_rows(sql, conditions, "duttype");
        return ok_answer("DATA_VISUAL_STATIONS_SUCCESS", data, start);
    });
}

}  // namespace orlith::analytics::py
