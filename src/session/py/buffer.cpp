/*
 * Gives Python the session's output as one cached object, rebuilt under the lock only when the
 * dirty flag says that it is out of date. The property buf builds on _get_buf and cuts off the
 * start, while the underscored views return the fields as they stand.
 */
#include "py/buffer.hpp"

#include "py/session_state.hpp"

namespace orlith::session::py {

nb::object bash_get_buf(nb::handle self) {
    nb::object holder;
    SessionState& state = state_of(self, holder);
    // The flag is read without the lock: while nothing new arrived the cache is current and only this
    // thread writes it.
    if (state.dirty.load(std::memory_order_acquire)) {
        with_lock(self, [&] {
            // Tested again because the flag may have changed while this thread waited for the
            // lock.
            if (state.dirty.load(std::memory_order_acquire)) state.rebuild();
            return true;
        });
    }
    return state.cache;
}

nb::object bash_reset_buf(nb::handle self) {
    nb::object holder;
    SessionState& state = state_of(self, holder);
    with_lock(self, [&] {
        state.reset();
        return true;
    });
    return nb::none();
}

nb::object bash_buf(nb::handle self) {
    const Names& n = names();
    // Called through Python, so a subclass's own method is honoured.
    nb::object full = edge::call_method(self, n.get_buf);
    // Only the length counts, the text is not compared: a command of 5 characters makes the result
    // start at index 5.
    const Py_ssize_t skip = edge::length(edge::getattr(self, n.cmd));
    if (skip == 0) return full;
    return edge::checked(PySequence_GetSlice(full.ptr(), skip, PY_SSIZE_T_MAX));
}

nb::object bash_buf_parts(nb::handle self) {
    nb::object holder;
    return state_of(self, holder).parts_list();
}

nb::object bash_buf_cache(nb::handle self) {
    nb::object holder;
    return state_of(self, holder).cache;
}

bool bash_buf_dirty(nb::handle self) {
    nb::object holder;
    return state_of(self, holder).dirty.load(std::memory_order_acquire);
}

}  // namespace orlith::session::py
