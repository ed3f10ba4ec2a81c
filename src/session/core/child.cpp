/*
 * Reads the child's state with waitid, leaving an ended child waitable until reap() or another
 * owner collects it.
 */
#include "core/child.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "core/pidfd.hpp"

namespace orlith::session::core {

ChildWatch::ChildWatch(pid_t pid) noexcept : pid_(pid), fd_(pidfd_open(pid)) {}

ChildWatch::~ChildWatch() {
    if (fd_ >= 0) close(fd_);
}

ChildWatch::Status ChildWatch::poll() const noexcept {
    siginfo_t info{};
    int r;
    do {
        r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    // Any failure but an interrupted call counts as reaped.
    if (r < 0) return {State::reaped, 0};
    // waitid also returns 0 for a child still running; the zeroed si_pid tells the two apart.
    if (info.si_pid == 0) return {State::running, 0};
    if (info.si_code == CLD_EXITED) return {State::ended, info.si_status};
    // A child killed by signal 9 gives -9.
    return {State::ended, -info.si_status};
}

void ChildWatch::reap() const noexcept {
    if (poll().state != State::ended) return;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) < 0 && errno == EINTR) {
    }
}

}  // namespace orlith::session::core
