// The routes' statements on ClickHouse, one per route (two for /units), built with the ORM's constructs.
//
// What they are shaped by (ClickHouse 18.16, and still true of a current server):
// - No window functions and no correlated subqueries. A (unit, area) group's first and last record come
//   from one pass over the unit's records sorted by (created_at, id) in an array: the first occurrence of
//   an area is its group's first record, the first occurrence in the reversed array its last.
// - A query on a Distributed table sends only its innermost SELECT to the shards. So the per-unit work is
//   that SELECT, grouped by serial number; run per shard (distributed_group_by_no_merge) when the table
//   keeps a unit's records on one shard, and the outer levels, on the server that was asked, only count a
//   few bytes per unit into buckets.
// - An alias must not be a column's name: names resolve to aliases first, so `ifNull(area, '') AS area`
//   would make every later `area` that expression.
// - An aggregate skips a row whose argument is null, and a comparison with a null is null: results go
//   into tuples (argMin(tuple(result), ...)) and "PASS" is ifNull(result, '') = 'PASS'.
// Lambdas have no construct in the ORM: they are fixed texts that name only their own arguments.
// Constants that shape a statement are literal texts; values from the request are bound parameters.
#pragma once

#include <nanobind/nanobind.h>

#include <utility>
#include <vector>

#include "core/unit_choice.hpp"
#include "py/request/request.hpp"

namespace orlith::analytics::py::clickhouse {

namespace nb = nanobind;

// The window and filters of a request, for every statement here and for the streamed trends and /defect on
// ClickHouse: created_at >= start, not(created_at > end), then the filters as everywhere. 18.16 fails a
// `<=` or `<` on a time that the partition key reads ("Cannot compare ... with DB::Null") as soon as one
// part holds only records without a time; the negated `>` means the same and reads the same partitions.
nb::list conditions(const TimeWindow& window, const Filters& filters);

// /overall, /hourly, /retest: units per (lo, fpy_bad, hi, bad[, retested]), the days (or hours) as the
// numbers YYYYMMDD (YYYYMMDDHH) of each unit's earliest and latest record; the count last.
nb::object counting_statement(const nb::list& conditions, bool hourly, bool retested);

// /options: one row of three lists, the distinct non-empty product types, machines and areas of the
// window (either bound may be none).
nb::object options_statement(const TimeWindow& window);

// /pareto: area (null read as ""), step_name, tested (records), failed (records exactly "FAIL").
nb::object pareto_statement(const nb::list& conditions);

// /stations: kind (0 machine, 1 product type), station, units, fpy_pass, pass, records, failing.
nb::object stations_statement(const nb::list& conditions);

// /units, the page: per (unit, area) group of the serial numbers: sernum, area, records, first_result,
// first_at, last_result, last_at, failing (the step names of its records exactly "FAIL"), first_machine,
// last_machine, last_duttype, last_id (of its last record by (created_at, id)).
nb::object page_statement(const nb::list& conditions, nb::handle sernums);

// /units with a selector or an order of its own: what picks the units and how the list runs.
struct UnitQuery {
    enum class Flag { FirstFailed, LastFailed, Retested };
    // The counting time in [first, next) (no upper bound when `next` is none); none: any time.
    nb::object first = nb::none(), next = nb::none();
    bool by_last = false;                      // the unit's latest record places it, else its earliest
    std::vector<std::pair<Flag, bool>> flags;  // each flag as it must be
    // A record of the unit exactly this step, "FAIL" (and in this area, null read as "").
    nb::object step = nb::none(), step_area = nb::none();
    core::UnitOrder order;
    long long offset = 0, limit = 0;
};

// /units, the list: one row, the number of units `query` picks (total) and the page of their serial
// numbers in its order, ties by serial number.
nb::object list_statement(const nb::list& conditions, const UnitQuery& query);

// The station's own records: the column (null read as "") equal to `name`.
nb::object station_condition(const char* column, nb::handle name);

// /area_order: per area (null read as ""), the units with a record there and the sum over them of how
// many of the unit's areas it reached earlier (each area by its first record, ties in time by name).
nb::object area_order_statement(const nb::list& conditions);

// The engine of the model's table and its full text: engine, engine_full; no row when the server has no
// such table. Takes `database` (a text) when the table names one, else the connection's database.
nb::object table_engine_statement(nb::handle database);

}  // namespace orlith::analytics::py::clickhouse
