// run: one command, and its exit status and output as a RunResult.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_run(nb::handle self, nb::handle command, nb::handle timeout, nb::handle input);

}  // namespace orlith::session::py
