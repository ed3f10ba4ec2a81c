// The one statement that classifies the units of a trend window inside the database: the units of the
// window (shapes.hpp) with their first and last time cut to the day or the hour, counted per (first time,
// first-pass verdict, last time, overall verdict).
#pragma once

#include <nanobind/nanobind.h>

#include "core/counted_buckets.hpp"
#include "py/count/engine.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// Built with the ORM's own constructs only, so its cache key holds everything that changes the text.
nb::object counting_statement(const Engine& engine, const Shape& shape, const ModelColumns& model,
                              const nb::list& conditions, bool hourly);

// A bucket time as the statements return it: "YYYY-MM-DD[ HH]" or the number YYYYMMDD[HH].
std::optional<core::DateTime> bucket_time(nb::handle value, bool hourly);

// Adds the statement's rows; false when a row holds something the statement does not make.
bool read_counts(nb::handle rows, core::CountedBuckets& out);

}  // namespace orlith::analytics::py
