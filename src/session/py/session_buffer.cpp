#include "py/session.hpp"
#include "py/session_core.hpp"

namespace orlith::session::py {

nb::object bash_get_buf(nb::handle self) {
    nb::object holder;
    SessionCore &core = core_of(self, holder);
    // The flag is read without the lock: while nothing new arrived the cache
    // is current and only this thread writes it.
    if (core.dirty.load(std::memory_order_acquire)) {
        with_lock(self, [&] {
            if (core.dirty.load(std::memory_order_acquire))
                core.rebuild();
            return true;
        });
    }
    return core.cache;
}

nb::object bash_reset_buf(nb::handle self) {
    nb::object holder;
    SessionCore &core = core_of(self, holder);
    with_lock(self, [&] {
        core.reset();
        return true;
    });
    return nb::none();
}

nb::object bash_buf(nb::handle self) {
    const Names &n = names();
    nb::object full = call_method(self, n.get_buf);
    const Py_ssize_t skip = PyObject_Length(getattr(self, n.cmd).ptr());
    if (skip < 0)
        throw nb::python_error();
    if (skip == 0)
        return full;
    return checked(PySequence_GetSlice(full.ptr(), skip, PY_SSIZE_T_MAX));
}

} // namespace orlith::session::py
