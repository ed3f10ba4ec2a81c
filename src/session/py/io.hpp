// The two primitives on the terminal: read (drain what is there, never block) and write.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_read(nb::handle self);
nb::object bash_write(nb::handle self, nb::handle cmd, nb::handle visible);

// Writes `text` to the terminal as write does, without its buffer reset and marker; a failure is
// logged and raised as "Trying to send <text>, but meet errors.".
void write_terminal(nb::handle self, nb::handle text);

}  // namespace orlith::session::py
