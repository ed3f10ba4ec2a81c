// POST /stations: the unit yields of each machine and each product type on its own records, worst first.
#include <map>

#include "core/stations.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/count/clickhouse.hpp"
#include "py/host.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// Per kind of station (the columns of kKinds) and station: units, fpy_pass, pass, records, failing records.
using Stations = std::vector<std::map<std::string, core::StationRow>>;

constexpr const char* kKinds[] = {"machine", "duttype"};

// One statement for both kinds: each (station, unit) judged on that station's records, then counted per
// station; records without a serial number count as records, in no unit.
Stations count_stations(const UnitSql& sql, const nb::list& conditions) {
    nb::handle m = sql.model;
    UnitRowsQuery q;
    q.conditions = conditions;
    for (const char* column : kKinds) q.keys.append(m.attr(column));
    q.cut = TimeCut::None;
    q.records = true;
    nb::object per_station = sql.station_counts(q);
    Stations out(std::size(kKinds));
    for (nb::handle row : sql.run_grouped(per_station)) {
        const int64_t kind = count_of(edge::getitem(row, 0));
        if (kind < 0 || kind >= static_cast<int64_t>(out.size()))
            throw nb::value_error("unknown kind of station");
        add_station_counts(out[static_cast<size_t>(kind)][text_of(edge::getitem(row, 1))], row);
    }
    return out;
}

// The rows of one kind of station, ranked, as the answer lists them.
nb::list station_list(std::map<std::string, core::StationRow>& rows, const char* column) {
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
            data["machines"] = station_list(tables.machines, "machine");
            data["duttypes"] = station_list(tables.duttypes, "duttype");
            return ok_answer("DATA_VISUAL_STATIONS_SUCCESS", data, start);
        }
        UnitSql sql(db);
        Stations counted = count_stations(sql, window_conditions(bounds, filters));
        data["machines"] = station_list(counted[0], "machine");
        data["duttypes"] = station_list(counted[1], "duttype");
        return ok_answer("DATA_VISUAL_STATIONS_SUCCESS", data, start);
    });
}

}  // namespace orlith::analytics::py
