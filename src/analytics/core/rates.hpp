// Percent rates as the charts show them.
#pragma once

#include <cstdint>
#include <optional>

namespace orlith::analytics::core {

// Round the exact value of x to 2 decimals (ties to even), as the runtime's round(x, 2).
double round2(double x);

// p / t * 100 rounded to 2 decimals; empty when t is 0 (the answer then carries the integer 0).
std::optional<double> percent(int64_t p, int64_t t);

}  // namespace orlith::analytics::core
