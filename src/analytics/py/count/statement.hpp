// The one statement that classifies the units of a trend window inside the database.
//
// Per unit (serial number): the earliest and the latest time of its records, cut to the day or the hour
// (on SQLite as the numbers YYYYMMDD or YYYYMMDDHH),
// and whether some group (unit, area) has a first or a last record that did not pass. Only records that
// did not pass are looked at for being first or last, with an index lookup of the records of their group
// that come before or after them by (created_at, id); every other record is only grouped. The outer query
// counts the units per (first time, first-pass verdict, last time, overall verdict).
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "core/counted_buckets.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

enum class Dialect { Sqlite, Postgresql, Mysql, Clickhouse };

// The statement's dialect for a SQLAlchemy dialect; none for a database it is not written for.
std::optional<Dialect> dialect_of(nb::handle dialect);

// The mapped columns the statement reads, checked to be there.
struct ModelColumns {
    nb::object entity;                                // the mapped class
    nb::object table;                                 // its table
    nb::object id, sernum, area, result, created_at;  // Column objects of the table
};

// EXISTS for a record of the mapped class: a record of its (sernum, area) group, equal also in `key` when
// that is set, that comes before (Py_LT) or after (Py_GT) it by (created_at, id) and meets `conditions`.
class GroupNeighbours {
public:
    GroupNeighbours(const ModelColumns& model, const nb::list& conditions, nb::handle key);
    nb::object exists(int op) const;

private:
    nb::object at_, id_, p_at_, p_id_;
    nb::list same_group_, peer_conditions_;
};

// Built with the ORM's own constructs only, so its cache key holds everything that changes the text.
nb::object counting_statement(Dialect dialect, const ModelColumns& model, const nb::list& conditions,
                              bool hourly);

// Adds the statement's rows; false when a row holds something the statement does not make.
bool read_counts(nb::handle rows, core::CountedBuckets& out);

}  // namespace orlith::analytics::py
