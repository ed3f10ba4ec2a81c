// The two primitives on the terminal: read (drain what is there, never block) and write.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_read(nb::handle self);
nb::object bash_write(nb::handle self, nb::handle cmd, nb::handle visible);

}  // namespace orlith::session::py
