// The unit rules of the trend routes written as SQL, so the database groups the records: per
// (serial number, area) group its first and last record by (created_at, id), per unit its verdicts and
// the times that bucket it. Texts compare exactly ("PASS" is not "pass") on every database.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/count/statement.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

class UnitSql {
public:
    // `db` is the request's session; its dialect decides how texts are compared exactly.
    explicit UnitSql(nb::handle db);

    // column == text, compared byte for byte.
    nb::object exact_eq(nb::handle column, const char* text) const;
    // The column with null read as "" (null and "" are one group).
    nb::object text_key(nb::handle column) const;
    nb::object all_of(const nb::list& conditions) const;

    // One row per group of the records that meet `conditions`: [key,] sernum, area, first_at, first_ok,
    // last_at, last_ok, n (records of the group), retested (a record follows one that did not pass), and
    // with `results` also first_result, last_result.
    // `key` (or an unset object) splits the groups further, for per-machine answers.
    nb::object group_ends(const nb::list& conditions, nb::handle key, bool results) const;

    // One row per unit ([key,] sernum) of the records that meet `conditions`, the verdicts of its
    // group_ends() rows without numbering the records: [key,] sernum, fpy_at, fpy_ok, ok, retested. Only a
    // record that did not pass is looked at, for an earlier or a later record of its group.
    nb::object unit_verdicts(const nb::list& conditions, nb::handle key) const;

    // Runs a statement; rows arrive in chunks.
    nb::object run(nb::handle statement) const;
    // All rows of a grouping statement, run with the settings of the trend routes' counting statement
    // (the grouping stays in memory; PostgreSQL may plan it in parallel, which it never does for a cursor).
    nb::object run_grouped(nb::handle statement) const;

    // The module's SQL expression builders.
    nb::handle select, func, case_, literal_column, model;

private:
    nb::object db_;
    ModelColumns columns_;
    std::optional<Dialect> dialect_;
    bool binary_compare_ = false;
};

}  // namespace orlith::analytics::py
