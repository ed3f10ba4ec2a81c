// PtyProcessUnicode2: ptyprocess's text-mode process class with lenient UTF-8 decoding, and the mutex
// that serializes reads of one process object.
#pragma once

#include <nanobind/nanobind.h>

#include <mutex>

namespace orlith::session::py {

namespace nb = nanobind;

// Builds the class (a subclass made by the runtime's type()) for `module`.
nb::object make_pty_process_class(nb::handle module);

// The class made above; raises if it has gone.
nb::object pty_process_class();

// Starts bash in a new pseudo-terminal: the class's spawn with the argument list ["bash"], a wide
// window and the signals at their defaults.
nb::object spawn_bash();

// Holds the read mutex of a process object for the duration of one read. Both possible readers of a
// session (its reader thread, which also holds the session lock, and a host calling read directly) take
// this mutex, so the readiness check and the reads after it consume each byte once and the decoder's
// carried-over bytes stay in order. The mutex lives in a capsule stored on the process object by its
// constructor; it is acquired with the GIL released when contended, since the holder needs the GIL to
// finish.
class ReadGate {
public:
    explicit ReadGate(nb::handle process);
    ~ReadGate() {
        if (mutex_) mutex_->unlock();
    }
    ReadGate(const ReadGate&) = delete;
    ReadGate& operator=(const ReadGate&) = delete;

private:
    nb::object capsule_;
    std::mutex* mutex_ = nullptr;
};

}  // namespace orlith::session::py
