// Bash: an interactive bash in a pseudo-terminal, kept open across commands.
// The class is made with the runtime's type() so that it behaves as a plain
// class (subclassing, instance attributes); its methods are native.
#pragma once

#include "py/runtime.hpp"

#include <cxxabi.h>

namespace orlith::session::py {

nb::object make_bash_class(nb::handle module);

// Identity of the class's `read` function, to tell it from an override. Only
// compared, never dereferenced.
PyObject *bash_read_function();

// Methods, grouped by the file that defines them.
// session_buffer.cpp
nb::object bash_get_buf(nb::handle self);
nb::object bash_reset_buf(nb::handle self);
nb::object bash_buf(nb::handle self);
// session_io.cpp
nb::object bash_read(nb::handle self);
nb::object bash_write(nb::handle self, nb::handle cmd, nb::handle visible);
nb::object bash_read_thread(nb::handle self);
nb::object bash_logging(nb::handle self, nb::handle msg);
nb::object bash_set_logger(nb::handle self, nb::handle logger);
// session_open.cpp
nb::object bash_init(nb::handle self, nb::handle name, nb::handle output);
nb::object bash_open(nb::handle self);
nb::object bash_close(nb::handle self);
// session_send.cpp
nb::object bash_send(nb::handle self, nb::handle cmd, nb::handle expect,
                     nb::handle timeout);
nb::object bash_capture(nb::handle self, nb::handle start_string,
                        nb::handle end_string);

// Runs `body` holding the session's lock (the runtime's Lock, whose acquire
// waits without the GIL).
template <class F> auto with_lock(nb::handle self, F &&body) {
    const Names &n = names();
    nb::object lock = getattr(self, n.lock);
    call_method(lock, n.acquire);
    try {
        auto result = body();
        call_method(lock, n.release);
        return result;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        call_method(lock, n.release);
        throw;
    }
}

} // namespace orlith::session::py
