// The reader thread's loop, and the exit hook that stops running readers before the interpreter
// finalizes (a daemon thread caught inside native frames at that point would bring the process down).
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_read_thread(nb::handle self);

void ensure_exit_hook();

}  // namespace orlith::session::py
