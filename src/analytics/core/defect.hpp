// Failing-step counts per area, reshaped for the defect chart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlith::analytics::core {

struct AreaCounts {
    std::string area;
    std::vector<int64_t> counts;  // largest first, padded with zeros to the number of names
};

struct DefectTable {
    std::vector<AreaCounts> areas;   // sorted by area
    std::vector<std::string> names;  // every failing step name once, sorted
    int64_t max_name_len = 0;        // in code points
};

class DefectBuilder {
public:
    // Rows as the grouped query gives them: by area, then count descending. A null area is filed under "".
    void add(std::string area, bool area_null, std::string step, int64_t count);
    DefectTable finish();

private:
    struct Row {
        std::string step;
        int64_t count;
    };
    struct Area {
        std::string name;
        std::vector<Row> rows;
        bool from_null = false, from_text = false;
    };
    std::vector<Area> areas_;
};

}  // namespace orlith::analytics::core
