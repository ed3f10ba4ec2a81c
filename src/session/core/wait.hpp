// Descriptor readiness and the wake-up channel of an idle reader.
#pragma once

namespace orlith::session::core {

// Level-triggered wake-up: readable from signal() until drain().
class WakeFd {
public:
    WakeFd() noexcept;
    ~WakeFd();
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;

    // -1 when no descriptor could be had; waits then simply time out.
    int fd() const noexcept { return fd_; }
    void signal() noexcept;
    void drain() noexcept;

private:
    int fd_;
};

enum class Readiness { idle, readable, invalid };

// Zero-timeout readability check of one descriptor. Hang-up and error count
// as readable (the read then reports them); a closed descriptor is invalid;
// a negative one is never readable.
Readiness poll_readable(int fd) noexcept;

struct WaitResult {
    bool woken;  // the wake-up descriptor was readable
    bool data;   // the data descriptor was readable or hung up
};

// Blocks until `wake_fd` or `data_fd` turns readable or `timeout_ms` passes.
// Either descriptor may be -1 (not watched).
WaitResult wait_readable(int wake_fd, int data_fd, int timeout_ms) noexcept;

}  // namespace orlith::session::core
