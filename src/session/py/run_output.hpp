// The text of a run's output: the pieces of the capture between the two marks, cleaned of the
// terminal's sequences and line ends (core/terminal_text.hpp) and joined into one text.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/part_index.hpp"

namespace orlith::session::py {

namespace nb = nanobind;

// The cleaned text; the work runs without the GIL.
nb::object clean_output(const std::vector<nb::object>& pieces);

// Where the ASCII `mark` first occurs in code points [begin, end) of the chunks, searched in place and
// without the GIL.
std::optional<std::size_t> find_mark(const std::vector<nb::object>& parts, const core::PartIndex& index,
                                     std::size_t begin, std::size_t end, std::string_view mark);

// The pieces as bytes, for finding ASCII marks: each code point one byte, those above 127 as 0x80
// (which no mark holds).
void append_marks_view(const std::vector<nb::object>& pieces, std::string& out);

}  // namespace orlith::session::py
