// What differs between the databases in the statements that group a window by unit: how a text is
// compared exactly, which stored times the database can read, how a time is cut to a bucket, which of the
// shared shapes runs and with which settings. One implementation per database (sqlite.cpp,
// postgresql.cpp, mariadb.cpp); the shapes themselves are in shapes.cpp.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

namespace orlith::analytics::py {

namespace nb = nanobind;

enum class Dialect { Sqlite, Postgresql, Mysql, Clickhouse, Other };

// The mapped columns the statements read.
struct ModelColumns {
    nb::object entity;                                // the mapped class
    nb::object table;                                 // its table
    nb::object id, sernum, area, result, created_at;  // Column objects of the table
};

// What a unit's first and last time come back as.
enum class TimeCut {
    None,  // no times: lo and hi are left out
    Raw,   // the time itself
    Day,   // its day, as text YYYY-MM-DD or the number YYYYMMDD
    Hour,  // its hour, as text YYYY-MM-DD HH or the number YYYYMMDDHH
};

// Which shared shape groups a window by unit (shapes.hpp).
struct Shape {
    enum Kind {
        FailureJoin,   // the groups' failures joined to their groups' records
        FailingUnits,  // the records of units with a failure looked back on by a window function
    } kind = FailingUnits;
    std::string index;  // FailureJoin on an index lookup: the index, led by sernum, the join goes through
};

// How /stations counts each station's units and records, before the failing groups are judged.
enum class StationGrouping {
    Shared,   // one grouping per (unit, every key), each kind's stations then counted from it (a sorting
              // engine)
    PerKind,  // one grouping per (key, unit) for each kind, straight from the records (a hashing engine)
};

// How the records of the units (or groups) with a failure are picked out of the window.
enum class FailingPick {
    In,    // an uncorrelated IN (subquery), hashed or indexed once by the engine
    Join,  // an inner join to those groups, each once (through shape.index where there is one)
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual Dialect dialect() const = 0;

    // The text, compared and grouped by its characters alone: no case folding, no padding with blanks.
    // Still a text the driver reads as such.
    virtual nb::object exact(nb::handle text) const = 0;
    // A condition that a stored time is one the database can read, or unset when every stored time is.
    virtual nb::object readable(nb::handle at) const;
    // What a record contributes to its unit's first and last time, and what the unit's MIN or MAX of that
    // becomes.
    virtual nb::object row_time(nb::handle at, TimeCut cut) const;
    virtual nb::object unit_time(nb::handle extreme, TimeCut cut) const;

    // The shape for this session's database, given the mapped table.
    virtual Shape shape(nb::handle db, const ModelColumns& model) const = 0;
    virtual StationGrouping station_grouping() const { return StationGrouping::PerKind; }
    virtual FailingPick failing_pick() const { return FailingPick::In; }
    // A grouping with about as many groups as records (by unit, by station and unit), as the engine best
    // runs one.
    virtual nb::object many_groups(nb::handle select) const;
    // Whether the window's records are grouped by unit before they meet the failure flags, rather than
    // only in the grouping of both.
    virtual bool records_grouped_first() const { return false; }
    // The failure join, with what keeps it an index lookup through shape.index where it is one.
    virtual nb::object hinted_join(nb::handle select, nb::handle records, const Shape& shape) const;

    // Connection settings for the time of one grouping statement: what begin() returns goes back to end(),
    // which puts them back (after a failure too, when the connection can still take it).
    virtual nb::object begin(nb::handle db) const = 0;
    virtual void end(nb::handle db, nb::handle saved, bool failed) const = 0;
};

// The SQLAlchemy dialect of a session's database, once it knows which server it speaks to.
nb::object session_dialect(nb::handle db);
// The engine of a session's database; none for a database the statements are not written for.
const Engine* engine_of(nb::handle db);
const Engine* engine_of_dialect(nb::handle sa_dialect);
// Any other database with standard window functions, texts compared as it compares them.
const Engine& generic_engine();

// Statement helpers the engines share.
nb::object run_sql(nb::handle db, const char* sql);
nb::object run_sql(nb::handle db, const char* sql, nb::handle params);

}  // namespace orlith::analytics::py
