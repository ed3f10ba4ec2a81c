// RunResult: what run answers, in the manner of subprocess.CompletedProcess: the command, its exit
// status and its output.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object make_run_result_class(nb::handle module);

// A new RunResult; raises if the class has gone with its module.
nb::object make_run_result(nb::handle command, int returncode, nb::handle output);

}  // namespace orlith::session::py
