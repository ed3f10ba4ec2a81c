// The waits of send, run and interrupt: short sleeps without the GIL that end at once when the session
// is closed (on any thread) or its shell ends; and how the shell ended, in words.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>

#include "core/child.hpp"
#include "core/wait.hpp"
#include "py/session_state.hpp"

namespace orlith::session::py {

enum class Woke { time, closed, ended };

class Watch {
public:
    explicit Watch(SessionState& state);

    // Up to `seconds`; pending signal handlers run afterwards, and their exception is thrown.
    Woke sleep(double seconds);
    // Since the watch began: whether the session was closed; whether its shell has ended.
    bool closed() const;
    bool ended();
    // After the shell ended: waits, bounded, until its last output has been collected (nothing arrived
    // for a moment).
    void settle();

private:
    SessionState& state_;
    std::shared_ptr<core::WakeFd> wake_;
    std::shared_ptr<core::ChildWatch> child_;
    unsigned closes_;
    bool ended_ = false;
};

// How the session's shell ended (exit status, or minus a signal's number), once it has; none while it
// runs or when there never was one.
std::optional<int> shell_exit_status(nb::handle self, SessionState& state);

// "exit status 3", "signal 9 (SIGKILL)".
nb::object describe_end(int status);
// The same for the session's shell, which has ended.
nb::object ended_how(nb::handle self, SessionState& state);

// Raises "The shell has ended with <how>, could not <verb> <cmd>" when the open session's shell has
// ended.
void refuse_if_ended(nb::handle self, SessionState& state, const char* verb, nb::handle cmd);

// The properties alive and exit_status.
bool bash_alive(nb::handle self);
nb::object bash_exit_status(nb::handle self);

}  // namespace orlith::session::py
