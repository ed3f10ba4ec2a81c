// Unit yields per machine (or product type), worst first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orlith::analytics::core {

struct StationRow {
    std::string name;
    int64_t units = 0, fpy_pass = 0, pass = 0, records = 0, failing_records = 0;
    std::optional<double> fpy_rate, yield_rate;  // empty: no units (the integer 0)
};

// Fills the rates and sorts: yield ascending, then first-pass yield ascending, then the name.
void rank_stations(std::vector<StationRow>& rows);

}  // namespace orlith::analytics::core
