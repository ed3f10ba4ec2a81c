// Whether a ClickHouse table keeps all records of one serial number on one server, read from the engine
// text the server reports for it (system.tables.engine_full).
#pragma once

#include <string_view>

namespace orlith::analytics::core {

// True for a table whose records are local to the server that reads them (the MergeTree family, Memory,
// the Log family), and for a Distributed table whose sharding key names no column but `column` and calls
// only functions that give one value for one input (hashes, null handling, plain text and integer
// functions). False for everything else: another key, a view, a Merge or Buffer table.
bool keeps_units_together(std::string_view engine, std::string_view engine_full, std::string_view column);

}  // namespace orlith::analytics::core
