#include "core/child_start.hpp"

#include <csignal>

namespace orlith::session::core {

void reset_signals() noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s = 1; s < NSIG; ++s) {
        if (s == SIGKILL || s == SIGSTOP) continue;
        sigaction(s, &action, nullptr);  // the C library refuses its own two (32, 33): they stay as they are
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace orlith::session::core
