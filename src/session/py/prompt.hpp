// Whether the shell waits for a command: asked of the terminal (who holds it, in which mode), so that
// the session types a line only when the shell itself, at its prompt, will read it.
#pragma once

#include <nanobind/nanobind.h>

#include "py/session_state.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

enum class Ready {
    prompt,   // the shell holds the terminal in readline's mode: it reads a command line now
    free,     // the shell holds the terminal (no job runs), not in readline's mode
    busy,     // a job holds the terminal, or typed input waits to be read
    unknown,  // no shell of ours to ask (a process object of another kind, or none)
};

// The terminal's descriptor, or -1 once a close has begun or when there is no process object. Use it
// only while the GIL is held: close needs the GIL before it closes the descriptor.
int terminal_fd(nb::handle self, const Watch& watch);

// Also gives the process group that holds the terminal (-1 when not known) to `foreground`.
Ready shell_ready(nb::handle self, SessionState& state, const Watch& watch, pid_t* foreground = nullptr);

struct Awaited {
    Ready ready;
    Woke woke;  // time: the limit passed (or the answer came); otherwise why the wait ended early
};

// Polls every 10 ms, up to `limit` seconds, until the shell is at its prompt; unless `need_prompt`,
// also until it has been free for `free_after` seconds. Answers at once when the state is unknown.
// With `jobs_after` (the group that held the terminal at an interrupt), also ends, busy, once two other
// jobs have held it since: the loop that ran them went on, and the interrupt was lost.
Awaited await_shell(nb::handle self, SessionState& state, Watch& watch, double limit, bool need_prompt,
                    double free_after, pid_t jobs_after = -1);

// Drops what was typed to the shell and not read yet.
void drop_typed_input(nb::handle self, const Watch& watch);

}  // namespace orlith::session::py
