// The text of a run's output: the pieces of the capture between the two marks, cleaned of the
// terminal's sequences and line ends (core/terminal_text.hpp) and joined into one text.
#pragma once

#include <nanobind/nanobind.h>

#include <string>
#include <vector>

namespace orlith::session::py {

namespace nb = nanobind;

// The cleaned text; the work runs without the GIL.
nb::object clean_output(const std::vector<nb::object>& pieces);

// The pieces as bytes, for finding ASCII marks: each code point one byte, those above 127 as 0x80
// (which no mark holds).
void append_marks_view(const std::vector<nb::object>& pieces, std::string& out);

}  // namespace orlith::session::py
