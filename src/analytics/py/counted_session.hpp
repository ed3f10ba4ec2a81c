// Running the counting statement on the host's session, with the settings it was measured to want. The
// connection belongs to the host's pool: a setting is put back as it was before the rows are handed on.
#pragma once

#include <nanobind/nanobind.h>

#include "counted_statement.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// All rows of the statement.
nb::object run_counting(nb::handle db, Dialect dialect, nb::handle statement);

}  // namespace orlith::analytics::py
