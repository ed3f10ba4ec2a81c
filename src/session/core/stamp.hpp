// Time-prefix stamping of received terminal output.
//
// A prefix goes before the first character of every line of the logged
// stream. Escape sequences are passed through without starting or ending a
// line; CR, LF and CR LF end a line. The functions work on any code-unit
// width so that the caller can hand over a text's storage as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace orlith::session::core {

inline constexpr char32_t kEsc = 27;
inline constexpr char32_t kBel = 7;
inline constexpr char32_t kCr = 13;
inline constexpr char32_t kLf = 10;

// True when a chunk ending in `last` leaves the next logged chunk at a line
// start.
constexpr bool ends_line(char32_t last) {
    return last == kCr || last == kLf;
}

// First index from `i` whose code unit is below 28 (ESC, CR, LF and the
// other controls), or n.
template <class CharT>
std::size_t skip_ordinary(const CharT* data, std::size_t i, std::size_t n) {
    if constexpr (sizeof(CharT) == 1) {
        // Eight bytes at a time: a word without any byte below 28 is skipped
        // whole.
        constexpr std::uint64_t ones = 0x0101010101010101ULL;
        constexpr std::uint64_t highs = 0x8080808080808080ULL;
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, data + i, 8);
            if (((w - ones * 28) & ~w & highs) != 0) break;
            i += 8;
        }
    }
    while (i<n&& static_cast<char32_t>(data[i])> kEsc) ++i;
    return i;
}

// Collects into `points` the indices of `data` before which a prefix is
// inserted. `line_start` tells whether the previous logged chunk ended a line.
template <class CharT>
void stamp_points(const CharT* data, std::size_t n, bool line_start, std::vector<std::size_t>& points) {
    points.clear();
    bool need = line_start;
    std::size_t i = 0;
    while (i < n) {
        // Nothing below 28 can matter unless a prefix is pending: skip
        // ordinary text quickly.
        if (!need) {
            i = skip_ordinary(data, i, n);
            if (i == n) break;
        }
        const char32_t c = static_cast<char32_t>(data[i]);
        if (c == kEsc) {
            if (need) {
                points.push_back(i);
                need = false;
            }
            ++i;
            // The sequence runs to its first BEL, backslash or byte in
            // 0x40..0x7E; a sequence cut by the chunk end is not resumed.
            while (i < n) {
                const char32_t d = static_cast<char32_t>(data[i++]);
                if (d == kBel || d == U'\\' || (d >= 0x40 && d <= 0x7E)) break;
            }
            continue;
        }
        if (need) {
            points.push_back(i);
            need = false;
        }
        if (c == kLf) {
            need = true;
        } else if (c == kCr) {
            if (i + 1 < n && static_cast<char32_t>(data[i + 1]) == kLf) ++i;
            need = true;
        }
        ++i;
    }
}

// Writes `data` with `prefix` inserted at `points` into `out`, which must hold
// n + points.size() * prefix.size() code units. The prefix is ASCII.
template <class CharT>
void stamp_copy(const CharT* data, std::size_t n, const std::vector<std::size_t>& points,
                std::string_view prefix, CharT* out) {
    std::basic_string<CharT> wide;
    for (char ch : prefix) wide.push_back(static_cast<CharT>(static_cast<unsigned char>(ch)));
    const std::size_t plen = wide.size();
    std::size_t from = 0;
    for (std::size_t p : points) {
        std::memcpy(out, data + from, (p - from) * sizeof(CharT));
        out += p - from;
        std::memcpy(out, wide.data(), plen * sizeof(CharT));
        out += plen;
        from = p;
    }
    std::memcpy(out, data + from, (n - from) * sizeof(CharT));
}

}  // namespace orlith::session::core
