/*
 * Collects failing-step rows per area and reshapes them into a table whose areas all have equally
 * long count lists. add files rows under their area's name and notes whether they came from a null
 * or a text area. finish merges areas that had both, gathers the distinct step names, sorts, and
 * pads the counts.
 */
#include "defect.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace orlith::analytics::core {

namespace {

// Number of code points of valid UTF-8 text.
int64_t code_points(const std::string& utf8) {
    int64_t n = 0;
    // UTF-8 continuation bytes look like 10xxxxxx and are skipped, so a two-byte letter counts
    // once.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

void DefectBuilder::add(std::string area, bool area_null, std::string step, int64_t count) {
    // The name alone picks the entry, so null rows join the empty-named area only if they arrive
    // with an empty name.
    auto it = std::find_if(areas_.begin(), areas_.end(), [&](const Area& a) { return a.name == area; });
    if (it == areas_.end()) {
        areas_.push_back(Area{std::move(area), {}, false, false});
        it = areas_.end() - 1;
    }
    (area_null ? it->from_null : it->from_text) = true;
    it->rows.push_back(Row{std::move(step), count});
}

DefectTable DefectBuilder::finish() {
    DefectTable out;
    std::map<std::string, bool> names;  // byte order of UTF-8 is code point order
    for (Area& a : areas_) {
        if (a.from_null && a.from_text) {
            // Null and empty areas are one area: one entry per step, largest count first.
            std::vector<Row> merged;
            // Maps a step to its place in `merged`: A 5, B 3 followed by B 4 becomes A 5, B 7, and
            // is then sorted to B 7, A 5.
            std::unordered_map<std::string, size_t> at;
            for (Row& r : a.rows) {
                auto [pos, fresh] = at.try_emplace(r.step, merged.size());
                if (fresh)
                    merged.push_back(std::move(r));
                else
                    merged[pos->second].count += r.count;
            }
            // Stable, so steps with equal counts keep the order in which they first appeared.
            std::stable_sort(merged.begin(), merged.end(),
                             [](const Row& x, const Row& y) { return x.count > y.count; });
            a.rows = std::move(merged);
        }
        for (const Row& r : a.rows) names.emplace(r.step, true);
    }
    std::sort(areas_.begin(), areas_.end(), [](const Area& x, const Area& y) { return x.name < y.name; });
    for (const auto& [name, _] : names) {
        out.max_name_len = std::max(out.max_name_len, code_points(name));
        out.names.push_back(name);
    }
    for (Area& a : areas_) {
        AreaCounts ac{std::move(a.name), {}};
        // Counts keep the area's row order, so counts[i] is the area's i-th row and does not
        // belong to names[i].
        for (const Row& r : a.rows) ac.counts.push_back(r.count);
        while (ac.counts.size() < out.names.size()) ac.counts.push_back(0);
        out.areas.push_back(std::move(ac));
    }
    areas_.clear();
    return out;
}

}  // namespace orlith::analytics::core
