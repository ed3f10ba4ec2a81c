// The unit rules of the trend routes written as SQL, so the database groups the records: per
// (serial number, area) group its first and last record by (created_at, id), per unit its verdicts and
// the times that bucket it. Texts compare and group by their exact characters ("PASS" is not "pass", "SN1 "
// is not "SN1") on every database, whatever the columns' collations; times the database cannot read are no
// times. The engine of the session's database (py/count/engine.hpp) says how.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/count/engine.hpp"
#include "py/count/shapes.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

class UnitSql {
public:
    // `db` is the request's session; its dialect decides how texts are compared exactly.
    explicit UnitSql(nb::handle db);

    // column == text, compared exactly.
    nb::object exact_eq(nb::handle column, const char* text) const;
    // The column with null read as "" (null and "" are one group), grouped exactly; still a text.
    nb::object text_key(nb::handle column) const;
    nb::object all_of(const nb::list& conditions) const;
    // The conditions, and that the record's time is one the database can read.
    nb::list readable(const nb::list& conditions) const;

    // One row per group of the records that meet `conditions`: [key,] sernum, area, first_at, first_ok,
    // last_at, last_ok, n (records of the group), retested (a record follows one that did not pass), and
    // with `results` also first_result, last_result.
    // `key` (or an unset object) splits the groups further, for per-machine answers.
    nb::object group_ends(const nb::list& conditions, nb::handle key, bool results) const;

    // One row per unit ([key,] sernum) of the records that meet `conditions`, the verdicts of its
    // group_ends() rows: [key,] sernum, fpy_at, fpy_ok, ok, retested.
    nb::object unit_verdicts(const nb::list& conditions, nb::handle key) const;

    // The shared statement of the units of a window (py/count/shapes.hpp), in this database's shape.
    nb::object unit_rows(const UnitRowsQuery& query) const;
    // Per kind of station and station, its units' verdicts and its records (py/count/shapes.hpp).
    nb::object station_counts(const UnitRowsQuery& query) const;

    // Runs a statement; rows arrive in chunks.
    nb::object run(nb::handle statement) const;
    // All rows of a grouping statement, run with the settings of the trend routes' counting statement
    // (the grouping stays in memory, joins and groupings are hashed).
    nb::object run_grouped(nb::handle statement) const;

    const Engine& engine() const { return *engine_; }

    // The module's SQL expression builders.
    nb::handle select, func, case_, literal_column, model;

private:
    nb::object db_;
    ModelColumns columns_;
    const Engine* engine_;
    Shape shape_;
};

}  // namespace orlith::analytics::py
