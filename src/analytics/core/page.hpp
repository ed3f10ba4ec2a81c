// The dashboard page: its template filled with escaped values, and content tags for its files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orlith::analytics::core {

// Text made safe for HTML element content and quoted attribute values.
std::string html_escape(std::string_view text);

// Replaces every {{name}} by what `value` answers for name (already escaped by the caller); a name it
// does not know stays as written, so a stray brace pair in the page cannot vanish.
std::string fill(std::string_view page,
                 const std::function<std::optional<std::string>(std::string_view)>& value);

// "scheme://host[:port]" of an absolute http(s) URL made of plain host characters, else empty: the one
// other place a page with an `api_base` elsewhere may connect to.
std::string origin_of(std::string_view url);

// A short tag that changes whenever the bytes change (64-bit FNV-1a in hex): the version of a file's URL.
std::string content_tag(std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace orlith::analytics::core
