/*
 * Fills a page template and supplies what goes into it: escaped text, the origin of a URL, and a
 * tag computed from a file's bytes. fill inserts values exactly as the callback returns them, so
 * text that needs escaping has to pass through html_escape first. The functions share no state and
 * report failure by value: an empty string from origin_of, nullopt from read_file.
 */
#include "page.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orlith::analytics::core {

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string fill(std::string_view page,
                 const std::function<std::optional<std::string>(std::string_view)>& value) {
    std::string out;
    out.reserve(page.size());
    size_t at = 0;
    while (true) {
        const size_t open = page.find("{{", at);
        if (open == std::string_view::npos) break;
        const size_t close = page.find("}}", open + 2);
        // An opening pair that is never closed ends the loop, and the append after it copies the
        // remaining text unchanged.
        if (close == std::string_view::npos) break;
        out.append(page.substr(at, open - at));
        const std::optional<std::string> v = value(page.substr(open + 2, close - open - 2));
        if (v)
            out += *v;
        else
            out.append(page.substr(open, close + 2 - open));
        // Scanning goes on in the template, not in the output, so braces inside an inserted value
        // are not expanded again.
        at = close + 2;
    }
    out.append(page.substr(at));
    return out;
}

std::string origin_of(std::string_view url) {
    size_t at = 0;
    if (url.substr(0, 7) == "http://")
        at = 7;
    else if (url.substr(0, 8) == "https://")
        at = 8;
    else
        return {};
    const size_t end = std::min(url.find('/', at), url.size());
    if (end == at) return {};
    for (size_t i = at; i < end; ++i) {
        const char c = url[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!plain) return {};
    }
    return std::string(url.substr(0, end));
}

std::string content_tag(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    // unsigned char keeps bytes from 0x80 up from being sign-extended into the high bits of h.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    // Writes the lowest digit last and keeps leading zeros, so the tag has the 16 characters that
    // versioned_module demands.
    for (int i = 15; i >= 0; --i, h >>= 4) out[i] = digits[h & 0xf];
    return out;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace orlith::analytics::core
