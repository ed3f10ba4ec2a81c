// How much of a request's text field the routes take, counted while scanning it.
#pragma once

#include <cstddef>

namespace orlith::analytics::core {

// A line has hundreds of machines, areas and product types, not millions: a filter names at most
// kMaxFieldValues of them, and a text holds at most kMaxFieldChars characters (a thousand names of the
// reference schema's 64 characters, with their separators).
inline constexpr std::size_t kMaxFieldValues = 1000;
inline constexpr std::size_t kMaxFieldChars = 65536;

// What "[\s,;]" matches in the runtime's regular expressions on texts: its Unicode white space (the
// same 29 code points from Python 3.6 to 3.13), comma and semicolon.
constexpr bool is_separator(char32_t c) {
    if (c <= 0x20) return (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f) || c == 0x20;
    if (c < 0x85) return c == ',' || c == ';';
    return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
           c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// True when a text of n code points holds at most kMaxFieldChars of them and at most kMaxFieldValues
// values as the filter split cuts them (runs of separators between values). The length is checked
// before anything is read, and the count stops at the first value past the bound.
template <class Char>
bool within_field_bounds(const Char* text, std::size_t n) {
    if (n > kMaxFieldChars) return false;
    std::size_t values = 0;
    bool in_value = false;
    for (std::size_t i = 0; i < n; ++i) {
        const bool separator = is_separator(static_cast<char32_t>(text[i]));
        if (!separator && !in_value && ++values > kMaxFieldValues) return false;
        in_value = !separator;
    }
    return true;
}

}  // namespace orlith::analytics::core
