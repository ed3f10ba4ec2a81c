#include "py/count/clickhouse.hpp"

#include <initializer_list>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/shard_key.hpp"
#include "core/unit_page.hpp"
#include "edge/checked.hpp"
#include "py/count/clickhouse_sql.hpp"
#include "py/count/path.hpp"
#include "py/count/statement.hpp"
#include "py/host.hpp"
#include "py/questions/values.hpp"
#include "py/request/datetime_fields.hpp"

namespace orlith::analytics::py::clickhouse {

using namespace nb::literals;

namespace {

constexpr std::initializer_list<const char*> kTrendColumns = {"id", "sernum", "area", "result", "created_at"};
constexpr std::initializer_list<const char*> kAllColumns = {"id",         "sernum",  "area",    "result",
                                                            "created_at", "machine", "duttype", "step_name"};

// The request's session on ClickHouse, and what the statements need to know of the model's table.
class Server {
public:
    explicit Server(nb::handle db) : db_(db), mapper_(host().inspect(host().TestData)) {
        dialect_ = db_.attr("get_bind")(mapper_).attr("dialect");
    }

    // Why the statements cannot read the model; empty when they can.
    std::string refusal(std::initializer_list<const char*> names) const {
        const Host& h = host();
        if (!edge::isinstance(mapper_.attr("local_table"), h.Table))
            return "the model is not mapped to one table";
        nb::object columns = mapper_.attr("columns");
        for (const char* name : names) {
            nb::str key(name);
            if (!edge::contains(columns, key)) return std::string("the model has no column ") + name;
            if (std::string_view(name) == "id") continue;  // any type that orders
            nb::object type = plain_type(edge::getitem(columns, key));
            const bool time = std::string_view(name) == "created_at";
            if (edge::isinstance(type, h.TypeDecorator) ||
                !edge::isinstance(type, time ? h.DateTime : h.String))
                return std::string(name) + (time ? " is no plain date-time" : " is no plain text");
        }
        return {};
    }

    // A failure of the route: the model does not fit.
    void require(std::initializer_list<const char*> names) const {
        const std::string why = refusal(names);
        if (!why.empty())
            edge::raise(PyExc_RuntimeError,
                        ("the ClickHouse statements cannot read the model: " + why).c_str());
    }

    // Whether each unit's records lie on the server that reads them, so that the per-unit stage may run on
    // every shard to its end; the engine merges it first otherwise.
    bool units_local() const {
        nb::object table = mapper_.attr("local_table");
        nb::object schema = table.attr("schema");
        nb::dict params;
        params["name"] = table.attr("name");
        if (!schema.is_none()) params["database"] = schema;
        nb::object rows = db_.attr("execute")(table_engine_statement(schema), params).attr("all")();
        if (edge::length(rows) != 1) return false;
        nb::object row = edge::getitem(rows, 0);
        nb::object sernum = edge::getitem(mapper_.attr("columns"), nb::str("sernum")).attr("name");
        return core::keeps_units_together(edge::utf8(edge::getitem(row, 0)),
                                          edge::utf8(edge::getitem(row, 1)), edge::utf8(sernum));
    }

    // All rows of a statement; `per_shard`: each shard finishes its grouping alone and the rows of all
    // shards come back as they are.
    nb::object rows(nb::handle statement, bool per_shard) const {
        nb::object s = nb::borrow(statement);
        if (per_shard) {
            nb::dict settings;
            settings["distributed_group_by_no_merge"] = 1;
            s = s.attr("execution_options")("settings"_a = settings);
        }
        return db_.attr("execute")(s).attr("all")();
    }

private:
    // The column's type on this server, without the Nullable or LowCardinality around it.
    nb::object plain_type(nb::handle column) const {
        nb::object type = column.attr("type").attr("dialect_impl")(dialect_);
        while (true) {
            nb::object inner = nb::getattr(type, "nested_type", nb::none());
            if (inner.is_none()) return type;
            type = inner;
        }
    }

    nb::handle db_;
    nb::object mapper_, dialect_;
};

[[noreturn]] void odd_rows() {
    edge::raise(PyExc_RuntimeError,
                "ClickHouse answered the counting statement with bucket numbers out of range");
}

std::string label_of_day(nb::handle number, core::Unit unit) {
    const std::optional<core::DateTime> day = core::bucket_of_number(count_of(number), false);
    if (!day) odd_rows();
    return core::text_of(unit, core::key_of(unit, *day));
}

nb::list as_list(nb::handle values) {
    return nb::borrow<nb::list>(edge::checked(PySequence_List(values.ptr())));
}

}  // namespace

bool serves(nb::handle db) {
    nb::object dialect = db.attr("get_bind")(host().inspect(host().TestData)).attr("dialect");
    const std::string_view name = edge::utf8(dialect.attr("name"));
    return name == "clickhouse" || name == "chdb";  // chdb's dialect runs the same statements in process
}

std::optional<core::CountedBuckets> trend_counts(nb::handle db, const nb::list& conditions, core::Unit unit,
                                                 nb::handle start_time) {
    const TrendCounting m = trend_counting();
    if (m == TrendCounting::Stream) return std::nullopt;
    Server server(db);
    std::string why = server.refusal(kTrendColumns);
    // Labels of years below 1000 do not sort like their times.
    core::DateTime start;
    if (why.empty() && (!plain_datetime(start_time.ptr(), start) || !core::native_year(start.year)))
        why = "the window starts before the year 1000";
    if (!why.empty()) {
        if (m == TrendCounting::Database)
            edge::raise(PyExc_RuntimeError,
                        ("DATA_VISUAL_TREND_COUNTING is \"database\", but " + why).c_str());
        return std::nullopt;
    }
    const bool per_shard = server.units_local();
    nb::object rows = server.rows(counting_statement(conditions, unit == core::Unit::Hour, false), per_shard);
    core::CountedBuckets out(unit);
    if (!read_counts(rows, out)) odd_rows();
    return out;
}

nb::dict options(nb::handle db, const TimeWindow& window) {
    nb::object rows = Server(db).rows(options_statement(window), false);
    nb::object row = edge::getitem(rows, 0);
    nb::dict data;
    data["duttypes"] = as_list(edge::getitem(row, 0));
    data["machines"] = as_list(edge::getitem(row, 1));
    data["areas"] = as_list(edge::getitem(row, 2));
    return data;
}

core::ParetoBuilder pareto(nb::handle db, const nb::list& conditions) {
    Server server(db);
    server.require(kAllColumns);
    core::ParetoBuilder builder;
    // The counts add up across shards, however the table is sharded.
    for (nb::handle row : server.rows(pareto_statement(conditions), true))
        builder.add(text_of(edge::getitem(row, 0)), text_of(edge::getitem(row, 1)),
                    count_of(edge::getitem(row, 3)), count_of(edge::getitem(row, 2)));
    return builder;
}

StationTables stations(nb::handle db, const nb::list& conditions) {
    Server server(db);
    server.require(kAllColumns);
    StationTables out;
    // kind, station, units, fpy_pass, pass, records, failing
    for (nb::handle row : server.rows(stations_statement(conditions), server.units_local())) {
        auto& table = count_of(edge::getitem(row, 0)) == 0 ? out.machines : out.duttypes;
        add_station_counts(table[text_of(edge::getitem(row, 1))], row);
    }
    return out;
}

core::RetestTally retest(nb::handle db, const nb::list& conditions, core::Unit unit) {
    Server server(db);
    server.require(kAllColumns);
    core::RetestTally tally;
    // lo, fpy_bad, hi, bad, retested, units
    for (nb::handle row : server.rows(counting_statement(conditions, false, true), server.units_local()))
        tally.add(label_of_day(edge::getitem(row, 0), unit), !edge::truth(edge::getitem(row, 1)),
                  !edge::truth(edge::getitem(row, 3)), edge::truth(edge::getitem(row, 4)),
                  count_of(edge::getitem(row, 5)));
    return tally;
}

namespace {

// The start of the span and the next label's first second: a bound with a fraction loses it on some
// drivers.
std::pair<nb::object, nb::object> span_bounds(const core::BucketSpan& span) {
    const core::DateTime next = core::from_micros(core::to_micros(span.last) + 1);
    return {make_datetime(span.first), core::native_year(next.year) ? make_datetime(next) : nb::none()};
}

// The page's units as the answer lists them: each with its groups and its product type.
nb::list listed_units(const Server& server, const nb::list& conditions, const nb::list& page,
                      bool per_shard) {
    nb::list units;
    if (page.size() == 0) return units;
    // sernum -> area -> what the answer shows of the group
    std::map<std::string, std::map<std::string, nb::dict>> groups;
    struct Latest {
        nb::object at, id, duttype;
    };
    std::map<std::string, Latest> latest_of;
    for (nb::handle g : server.rows(page_statement(conditions, page), per_shard)) {
        nb::object area = edge::getitem(g, 1);
        nb::dict d;
        d["area"] = area;
        d["records"] = nb::int_(count_of(edge::getitem(g, 2)));
        d["first_result"] = edge::getitem(g, 3);
        d["first_at"] = edge::str(edge::getitem(g, 4));
        d["last_result"] = edge::getitem(g, 5);
        d["last_at"] = edge::str(edge::getitem(g, 6));
        std::vector<std::string> steps;
        for (nb::handle step : edge::getitem(g, 7)) steps.push_back(text_of(step));
        nb::list failing;
        for (const std::string& name : core::sorted_distinct(std::move(steps))) failing.append(py_text(name));
        d["failing_steps"] = failing;
        d["first_machine"] = edge::getitem(g, 8);
        d["last_machine"] = edge::getitem(g, 9);
        const std::string sn = text_of(edge::getitem(g, 0));
        groups[sn][text_of(area)] = d;
        // The unit's product type is that of its latest record: the latest of its groups' last records.
        Latest& latest = latest_of[sn];
        nb::object last_at = edge::getitem(g, 6), last_id = edge::getitem(g, 11);
        if (!latest.at.is_valid() || edge::truth(edge::compare_object(last_at, latest.at, Py_GT)) ||
            (edge::equal(last_at, latest.at) &&
             edge::truth(edge::compare_object(last_id, latest.id, Py_GT)))) {
            latest = {last_at, last_id, edge::getitem(g, 10)};
        }
    }
    for (nb::handle sn : page) {
        nb::list areas;
        for (auto& [_, d] : groups[text_of(sn)]) areas.append(d);
        nb::dict u;
        u["sernum"] = sn;
        auto latest = latest_of.find(text_of(sn));
        u["duttype"] = latest != latest_of.end() ? latest->second.duttype : nb::none();
        u["areas"] = areas;
        units.append(u);
    }
    return units;
}

}  // namespace

UnitsPage units(nb::handle db, nb::list conditions, UnitQuery query,
                const std::optional<core::BucketSpan>& span, const char* station_column, nb::handle station) {
    Server server(db);
    server.require(kAllColumns);
    const bool per_shard = server.units_local();
    if (span) std::tie(query.first, query.next) = span_bounds(*span);
    if (!station.is_none()) conditions.append(station_condition(station_column, station));
    nb::object row = edge::getitem(server.rows(list_statement(conditions, query), per_shard), 0);
    UnitsPage out;
    out.total = count_of(edge::getitem(row, 0));
    out.units = listed_units(server, conditions, as_list(edge::getitem(row, 1)), per_shard);
    return out;
}

std::vector<core::AreaPlace> area_order(nb::handle db, const nb::list& conditions) {
    Server server(db);
    server.require(kTrendColumns);
    std::vector<core::AreaPlace> out;
    // area, units, position_sum: the sums add up across shards once each unit is on one of them.
    for (nb::handle row : server.rows(area_order_statement(conditions), server.units_local())) {
        core::AreaPlace a;
        a.area = text_of(edge::getitem(row, 0));
        a.units = count_of(edge::getitem(row, 1));
        a.position_sum = count_of(edge::getitem(row, 2));
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace orlith::analytics::py::clickhouse
