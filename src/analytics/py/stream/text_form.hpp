// Values read from a text column. A database may let a value of another type into one (SQLite keeps a BLOB
// as it is given); such a value is shown by its text form, so one odd row cannot fail a route.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

namespace orlith::analytics::py {

namespace nb = nanobind;

// None stays none and a text stays as it is; bytes read as UTF-8, an invalid sequence replaced; anything
// else as str() gives it.
nb::object text_form(nb::handle value);
// The UTF-8 of a value's text form.
std::string text_form_utf8(nb::handle value);

}  // namespace orlith::analytics::py
