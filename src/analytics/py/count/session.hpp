// Running the counting statement on the host's session, with the settings it was measured to want:
//   SQLite      none: sorter helper threads (PRAGMA threads) made one request alone faster and concurrent
//               ones slower
//   PostgreSQL  work_mem of at least 64MB and jit off, local to the transaction (the grouping stays in
//               memory; compiling the plan's expressions cost more than running them)
//   MariaDB     tmp_table_size and max_heap_table_size of at least 256MB (the grouping of a window that is
//               a small part of the table stays in memory)
// The connection belongs to the host's pool: each setting is put back as it was once the rows are read,
// on the way out of a failure too.
#pragma once

#include <nanobind/nanobind.h>

#include "py/count/statement.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// All rows of the statement.
nb::object run_counting(nb::handle db, Dialect dialect, nb::handle statement);

}  // namespace orlith::analytics::py
