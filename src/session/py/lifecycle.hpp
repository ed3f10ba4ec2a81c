// Making, opening and closing a session, and the session as a context manager.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_init(nb::handle self, nb::handle name, nb::handle output);
nb::object bash_open(nb::handle self);
nb::object bash_close(nb::handle self);
// `with Bash(...) as b:` closes the session on leaving the block; an exception of the block goes on.
nb::object bash_enter(nb::handle self);
nb::object bash_exit(nb::handle self, nb::handle type, nb::handle value, nb::handle traceback);

}  // namespace orlith::session::py
