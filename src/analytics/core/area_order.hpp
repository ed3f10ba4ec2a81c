// The line's process order of its test areas, learnt from the units' paths through them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlith::analytics::core {

struct AreaPlace {
    std::string area;
    int64_t units = 0;         // units with a record in the area
    int64_t position_sum = 0;  // over those units: how many of the unit's areas it reached earlier
    double position = 0.0;     // the mean of that, rounded to 2 decimals (set by order_areas)
};

// Areas by their mean position in the units' paths (a unit's areas ordered by their first record), then
// by name (code points): the typical order in which units pass through them.
void order_areas(std::vector<AreaPlace>& areas);

}  // namespace orlith::analytics::core
