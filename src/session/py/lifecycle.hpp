// Making, opening and closing a session, and the session as a context manager.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_init(nb::handle self, nb::handle name, nb::handle output);
nb::object bash_open(nb::handle self);
nb::object bash_close(nb::handle self);

}  // namespace orlith::session::py
