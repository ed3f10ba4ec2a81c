// interrupt: the terminal's interrupt character, then a wait until the shell answers at its prompt.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_interrupt(nb::handle self, nb::handle timeout);

}  // namespace orlith::session::py
