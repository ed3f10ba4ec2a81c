#include "core/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orlith::session::core {

namespace {

// The terminal's other side, opened for a moment (never as a controlling terminal): input queue
// operations act on that side only. -1 when the kernel cannot hand it out.
int open_peer(int master_fd) noexcept {
#ifdef TIOCGPTPEER
    return ioctl(master_fd, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
#else
    (void)master_fd;
    return -1;
#endif
}

}  // namespace

int pending_input(int master_fd) noexcept {
    const int peer = open_peer(master_fd);
    if (peer < 0) return -1;
    int count = 0;
    const int r = ioctl(peer, FIONREAD, &count);
    close(peer);
    return r == 0 ? count : -1;
}

TerminalState terminal_state(int master_fd) noexcept {
    // On a pseudo-terminal's parent side both ask about the other side: its foreground process group
    // and its modes.
    termios modes{};
    if (master_fd < 0 || tcgetattr(master_fd, &modes) != 0) return {false, false, false, -1};
    const pid_t foreground = tcgetpgrp(master_fd);
    if (foreground < 0) return {false, false, false, -1};
    const bool editing = (modes.c_lflag & ICANON) == 0 && (modes.c_lflag & ECHO) == 0;
    return {true, editing, pending_input(master_fd) > 0, foreground};
}

bool drop_pending_input(int master_fd) noexcept {
    const int peer = open_peer(master_fd);
    if (peer < 0) return false;
    const bool done = tcflush(peer, TCIFLUSH) == 0;
    close(peer);
    return done;
}

}  // namespace orlith::session::core
