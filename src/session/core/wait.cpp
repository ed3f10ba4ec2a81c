/*
 * Lets a reader sleep in poll on its data descriptor together with an eventfd, which a signal()
 * elsewhere turns readable to end the sleep early.
 */
#include "core/wait.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <ctime>

namespace orlith::session::core {

// Non-blocking, so that drain() without a pending signal returns at once instead of hanging.
WakeFd::WakeFd() noexcept : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeFd::~WakeFd() {
    if (fd_ >= 0) close(fd_);
}

void WakeFd::signal() noexcept {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WakeFd::drain() noexcept {
    if (fd_ < 0) return;
    std::uint64_t value;
    // One read resets the counter to zero, so several signals before a drain() merge into one
    // wake-up.
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

Readiness poll_readable(int fd) noexcept {
    if (fd < 0) return Readiness::idle;
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (p.revents & POLLNVAL)) return Readiness::invalid;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) return Readiness::readable;
    return Readiness::idle;
}

namespace {

long long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

WaitResult wait_readable(int wake_fd, int data_fd, int timeout_ms) noexcept {
    pollfd p[2] = {{wake_fd, POLLIN, 0}, {data_fd, POLLIN, 0}};
    // The end is fixed once on the monotonic clock, so interruptions do not lengthen the wait: 100
    // ms interrupted after 30 resumes with 70.
    const long long deadline = now_ms() + timeout_ms;
    int left = timeout_ms;
    for (;;) {
        // poll ignores negative descriptors.
        const int r = poll(p, 2, left);
        if (r >= 0) break;
        if (errno != EINTR) return {false, false};
        left = static_cast<int>(deadline - now_ms());
        if (left <= 0) return {false, false};
    }
    // Hang-up and error bits count as data too, while the wake-up needs POLLIN.
    return {wake_fd >= 0 && (p[0].revents & POLLIN) != 0, data_fd >= 0 && p[1].revents != 0};
}

}  // namespace orlith::session::core
