// Ordering and paging of the units behind one bucket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlith::analytics::core {

struct UnitPage {
    int64_t total = 0;
    std::vector<std::string> sernums;  // the page, in order
};

// Serial numbers in plain text order (code points), each once; then `limit` of them from `offset` on.
UnitPage page_of(std::vector<std::string> sernums, int64_t offset, int64_t limit);

// Sorted (code point order), each text once.
std::vector<std::string> sorted_distinct(std::vector<std::string> texts);

}  // namespace orlith::analytics::core
