// The class Bash, made with the runtime's type() so that it behaves as a plain class (subclassing,
// instance attributes); its methods are native.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

nb::object make_bash_class(nb::handle module);

// Identity of the class's `read` function, to tell it from an override. Only compared, never
// dereferenced.
PyObject* bash_read_function();

}  // namespace orlith::session::py
