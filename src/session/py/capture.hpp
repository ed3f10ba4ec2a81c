// capture: the text of `buf` between a start and an end regular expression.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_capture(nb::handle self, nb::handle start_string, nb::handle end_string);

}  // namespace orlith::session::py
