// Running a grouping statement on the host's session, with the settings its engine measured it to want
// (sqlite.cpp, postgresql.cpp, mariadb.cpp). The connection belongs to the host's pool: each setting is put
// back as it was once the rows are read, on the way out of a failure too.
#pragma once

#include <nanobind/nanobind.h>

#include "py/count/engine.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// All rows of the statement.
nb::object run_counting(nb::handle db, const Engine& engine, nb::handle statement);

}  // namespace orlith::analytics::py
