// The output buffer's methods: _get_buf, _reset_buf and the property buf.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object bash_get_buf(nb::handle self);
nb::object bash_reset_buf(nb::handle self);
nb::object bash_buf(nb::handle self);

// The property views of the buffer's three fields.
nb::object bash_buf_parts(nb::handle self);
nb::object bash_buf_cache(nb::handle self);
bool bash_buf_dirty(nb::handle self);

}  // namespace orlith::session::py
