// Which way a trend request counts its units: in the database, with one statement, or by streaming the
// window's records through the classifier here.
//
// The statement runs where it gives the streaming path's answers exactly: SQLite, PostgreSQL and
// MariaDB/MySQL (texts compared exactly under any collation, engine.hpp), a model with the columns id,
// sernum, area, result and created_at, a created_at without a time zone (and on SQLite in the ORM's default
// text form), and a window from a four-digit year on. Everywhere else the records are streamed. The app
// config key DATA_VISUAL_TREND_COUNTING forces a way: "database" (a request the statement cannot serve
// fails) or "stream"; anything else, or no key, chooses per request.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "core/counted_buckets.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// DATA_VISUAL_TREND_COUNTING of the current app.
enum class TrendCounting { Choose, Database, Stream };
TrendCounting trend_counting();

// The window's unit counts from the database, or none when the records are to be streamed.
std::optional<core::CountedBuckets> count_in_database(nb::handle db, const nb::list& conditions,
                                                      core::Unit unit, nb::handle start_time);

}  // namespace orlith::analytics::py
