// The routes on ClickHouse (dialect "clickhouse", or chdb's): each answered by its statement of
// clickhouse_sql.hpp, with the records grouped on the servers and only per-bucket (or per-unit) rows
// coming back.
//
// The statements read the model's columns id, sernum, area, result, created_at (and machine, duttype,
// step_name): created_at a date-time (any precision, any time zone of its own: the server cuts it to days
// and hours in the zone it hands the times back in), the texts strings (ClickHouse compares their bytes).
// On a Distributed table whose sharding key is a function of the serial number alone, and on a table of
// one server, each unit's records lie on one server: the per-unit stage then runs on each shard to its
// end and the shards' rows add up; on any other table the server merges the per-unit stage first.
// DATA_VISUAL_TREND_COUNTING works as on the other databases for /overall and /hourly; the other routes
// have no streamed way and answer their error envelope when the model does not fit.
#pragma once

#include <nanobind/nanobind.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/area_order.hpp"
#include "core/bucket_span.hpp"
#include "core/counted_buckets.hpp"
#include "core/pareto.hpp"
#include "core/retest.hpp"
#include "core/stations.hpp"
#include "py/count/clickhouse_sql.hpp"
#include "py/request/request.hpp"

namespace orlith::analytics::py::clickhouse {

namespace nb = nanobind;

// True when the request's session talks to ClickHouse.
bool serves(nb::handle db);

// /overall and /hourly: the window's unit counts, or none when the records are to be streamed (with the
// same conditions).
std::optional<core::CountedBuckets> trend_counts(nb::handle db, const nb::list& conditions, core::Unit unit,
                                                 nb::handle start_time);

// The window and filters as the statements here take them (see clickhouse_sql.hpp).
nb::list conditions(const TimeWindow& window, const Filters& filters);

// /options: the data of the answer.
nb::dict options(nb::handle db, const TimeWindow& window);

// /pareto: records and failing records per (area, step).
core::ParetoBuilder pareto(nb::handle db, const nb::list& conditions);

// /stations: the rows of each kind by name, not yet ranked.
struct StationTables {
    std::map<std::string, core::StationRow> machines, duttypes;
};
StationTables stations(nb::handle db, const nb::list& conditions);

// /retest: the units by their FPY bucket.
core::RetestTally retest(nb::handle db, const nb::list& conditions, core::Unit unit);

// /units: how many units `query` picks, placed in `span` when there is one, and the page of them as the
// answer lists them (serial number, product type and groups).
struct UnitsPage {
    int64_t total = 0;
    nb::list units;
};
// `station` (none: no station) keeps only the records of that value of the column `station_column`, so that
// the units' groups and verdicts are the ones /stations counts.
UnitsPage units(nb::handle db, nb::list conditions, UnitQuery query,
                const std::optional<core::BucketSpan>& span, const char* station_column, nb::handle station);

// /area_order: each area's units and the sum of its places in their paths, not yet ordered.
std::vector<core::AreaPlace> area_order(nb::handle db, const nb::list& conditions);

}  // namespace orlith::analytics::py::clickhouse
