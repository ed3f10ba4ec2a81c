// The session's child shell watched without reaping it: a pidfd (readable once the child has ended)
// and its status read with WNOWAIT, so that the process object keeps reaping it as it always did.
#pragma once

#include <sys/types.h>

namespace orlith::session::core {

class ChildWatch {
public:
    explicit ChildWatch(pid_t pid) noexcept;
    ~ChildWatch();
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    pid_t pid() const noexcept { return pid_; }
    // Readable once the child has ended; -1 when the kernel has no pidfds (then only poll() tells).
    int fd() const noexcept { return fd_; }

    enum class State { running, ended, reaped };
    struct Status {
        State state;
        int code;  // ended: the exit status, or minus the number of the signal that ended it
    };
    // Never blocks. `reaped`: it is no longer a child to wait for (someone reaped it).
    Status poll() const noexcept;
    // Reaps the child if it has ended and nobody did yet.
    void reap() const noexcept;

private:
    pid_t pid_;
    int fd_;
};

}  // namespace orlith::session::core
