// send: write a command and wait for an expected phrase (single, any of a list, all of a tuple).
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_send(nb::handle self, nb::handle cmd, nb::handle expect, nb::handle timeout);

}  // namespace orlith::session::py
