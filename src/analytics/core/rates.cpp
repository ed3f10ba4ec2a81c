#include "rates.hpp"

#include <charconv>
#include <cmath>

namespace orlith::analytics::core {

double round2(double x) {
    if (!std::isfinite(x)) return x;
    // to_chars with a precision rounds the exact binary value correctly; reading back gives the nearest
    // double.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 2);
    if (ec != std::errc{}) return x;
    double out = 0.0;
    std::from_chars(buf, end, out);
    return out;
}

std::optional<double> percent(int64_t p, int64_t t) {
    if (t <= 0) return std::nullopt;
    return round2(static_cast<double>(p) / static_cast<double>(t) * 100.0);
}

}  // namespace orlith::analytics::core
