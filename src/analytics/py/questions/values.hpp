// Values of the question routes' rows and answers.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/labels.hpp"
#include "core/stations.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// A count the database gave (an int, or any value int() takes).
int64_t count_of(nb::handle value);
// A text column's value as UTF-8. A value of another type that a database let into a text column (an
// SQLite BLOB) is taken by its text form: bytes as UTF-8, invalid sequences replaced; anything else as str().
std::string text_of(nb::handle value);
// The same as an object for an answer: none stays none, a text stays as it is.
nb::object text_value(nb::handle value);
nb::str py_text(const std::string& s);
// A percent rate as the answers carry it: a float, or the integer 0 for no total.
nb::object rate_object(const std::optional<double>& rate);
// Adds a counted row's units, fpy_pass, pass, records and failing records (its columns 2 to 6) to a
// station: rows of keys of other types that read as the same text add up to one station.
void add_station_counts(core::StationRow& station, nb::handle row);
// The bucket label of a record time, as the trend routes write it.
std::string label_text(nb::handle at, core::Unit unit);

}  // namespace orlith::analytics::py
