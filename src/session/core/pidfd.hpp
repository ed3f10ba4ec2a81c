// Process descriptors: a handle on one process that a freed and reused pid cannot redirect, readable once
// the process has ended. Called through syscall(), as older C libraries have no wrappers.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

// The same numbers on every architecture but alpha, for kernel headers that predate them.
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

namespace orlith::session::core {

// A descriptor for `pid`, or -1 (errno says why: ESRCH for a process that has gone, ENOSYS before
// Linux 5.3).
inline int pidfd_open(pid_t pid) noexcept {
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
}

inline bool pidfd_signal(int fd, int sig) noexcept {
    return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}

}  // namespace orlith::session::core
