// What the pseudo-terminal tells about the shell on its other side, asked on the parent's descriptor.
#pragma once

#include <sys/types.h>

namespace orlith::session::core {

struct TerminalState {
    bool known;         // false when the terminal could not be asked
    bool line_editing;  // readline's mode: no canonical input, no echo by the terminal
    bool typed_ahead;   // input waits that the shell's side has not read yet
    pid_t foreground;   // the process group that holds the terminal (the shell's: no job runs); -1 when
                        // not known
};

// Bytes typed to the shell's side that nobody has read yet; -1 when it cannot be told.
int pending_input(int master_fd) noexcept;

// The shell waits for a command when it holds the terminal in readline's mode and has read all that was
// typed.
TerminalState terminal_state(int master_fd) noexcept;

// Drops what was typed to the shell's side and not read yet.
bool drop_pending_input(int master_fd) noexcept;

}  // namespace orlith::session::core
