// The unit rules as one grouping statement whose cost does not hang on the planner's estimates: per unit
// (serial number) of a window, its first and last time and whether some (unit, area) group has a first or
// last record that did not pass, with ties of time broken by id.
//
// Both shapes look at the records that did not pass (a few percent on a line) to find the groups whose
// first or last record failed; every other record is only grouped by its unit.
//   FailureJoin   per group with a failure, its earliest and its latest failure by (created_at, id), joined
//                 (by hash, or through an index led by sernum) to the records of that group, which tell
//                 whether one comes before the earliest or after the latest failure.
//   FailingUnits  the records of the units that have a failure, each with the verdict of the record before it
//                 in its group (a window function); no index. They are picked by an IN (subquery) or by a
//                 join to those units, as the engine's failing_pick() says.
// Records and failure flags meet in one UNION ALL grouped by unit: the unit rows are never joined.
#pragma once

#include <nanobind/nanobind.h>

#include "py/count/engine.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

struct UnitRowsQuery {
    nb::list conditions;  // the window and filters, on the mapped class
    // Columns that split the units further (per station). unit_rows: none, or one, whose value each row
    // carries as key; station_counts: one per kind of station.
    nb::list keys;
    TimeCut cut = TimeCut::Raw;  // what lo and hi carry
    bool sernum = false;         // also the unit's serial number as stored
    bool records = false;        // also the records and exact "FAIL" records of each unit; records without
                                 // a serial number come as one row with sn null
};

// One row per unit: [key,] sn, [sernum,] [lo, hi,] fpy_bad, bad, retested [, records, failing]. sn
// and key are the exact texts (engine.exact), a null key or area read as ""; the flags are 0 or 1,
// retested 1 when in some group a record follows one that did not pass.
nb::object unit_rows(const Engine& engine, const Shape& shape, const ModelColumns& model,
                     const UnitRowsQuery& query);

// Per kind of station (query.keys, at least two) and station: kind, key, units, fpy_pass, pass, records,
// failing, each (station, unit) judged on that station's records. The window is grouped by unit and key
// as the engine's station_grouping() says; only the records of the (unit, area) groups with a record that
// did not pass are looked back on, once, by a window function per kind.
nb::object station_counts(const Engine& engine, const Shape& shape, const ModelColumns& model,
                          const UnitRowsQuery& query);

// The mapped columns of the host's model.
ModelColumns model_columns();

}  // namespace orlith::analytics::py
