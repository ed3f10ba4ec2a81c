// The session's one log sink (logger, then standard output), the time prefix and the stamping of
// received chunks with it.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <vector>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_logging(nb::handle self, nb::handle msg);
nb::object bash_set_logger(nb::handle self, nb::handle logger);

// print(msg, end="") to the current sys.stdout.
void print_stdout(nb::handle msg);

// The current local time as HH:MM:SS.mmm| (the write marker).
nb::object time_prefix();

// The chunk with a time prefix at each line start (one time per chunk); `points` is scratch space.
nb::object stamp_chunk(nb::handle chunk, bool line_start, std::vector<std::size_t>& points);

// Whether the chunk's last character ends a line.
bool last_ends_line(nb::handle chunk);

}  // namespace orlith::session::py
