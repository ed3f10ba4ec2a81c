#include "py/prompt.hpp"

#include "core/terminal.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"

namespace orlith::session::py {

namespace {

constexpr double kPoll = 0.01;

}  // namespace

int terminal_fd(nb::handle self, const Watch& watch) {
    if (watch.closed()) return -1;
    try {
        nb::object pty = edge::getattr(self, names().pty);
        if (pty.is_none()) return -1;
        return edge::checked_status(PyObject_AsFileDescriptor(edge::getattr(pty, names().fd).ptr()));
    } catch (nb::python_error& e) {
        // Ordinary errors become -1, "no terminal"; others, such as KeyboardInterrupt, pass
        // through.
        if (!e.matches(PyExc_Exception)) throw;
        return -1;
    }
}

Ready shell_ready(nb::handle self, SessionState& state, const Watch& watch, pid_t* foreground) {
    if (foreground) *foreground = -1;
    if (!state.child) return Ready::unknown;
    const int fd = terminal_fd(self, watch);
    if (fd < 0) return Ready::unknown;
    const core::TerminalState t = core::terminal_state(fd);
    if (!t.known) return Ready::unknown;
    if (foreground) *foreground = t.foreground;
    if (t.foreground != state.child->pid() || t.typed_ahead) return Ready::busy;
    return t.line_editing ? Ready::prompt : Ready::free;
}

Awaited await_shell(nb::handle self, SessionState& state, Watch& watch, double limit, bool need_prompt,
                    double free_after, pid_t jobs_after) {
    const double start = edge::wall_clock();
    double free_since = -1;
    pid_t last_job = jobs_after;
    int new_jobs = 0;
    for (;;) {
        pid_t foreground = -1;
        const Ready ready = shell_ready(self, state, watch, &foreground);
        const double now = edge::wall_clock();
        if (ready == Ready::prompt || ready == Ready::unknown) return {ready, Woke::time};
        if (jobs_after >= 0 && ready == Ready::busy && foreground > 0 && foreground != last_job &&
            foreground != state.child->pid()) {
            last_job = foreground;
            if (++new_jobs >= 2) return {ready, Woke::time};
        }
        if (ready == Ready::free) {
            if (free_since < 0) free_since = now;
            if (!need_prompt && now - free_since >= free_after) return {ready, Woke::time};
        } else {
            free_since = -1;
        }
        if (now - start >= limit) return {ready, Woke::time};
        const Woke woke = watch.sleep(std::min(kPoll, limit - (now - start)));
        if (woke != Woke::time) return {ready, woke};
    }
}

void drop_typed_input(nb::handle self, const Watch& watch) {
    const int fd = terminal_fd(self, watch);
    if (fd >= 0) core::drop_pending_input(fd);
}

}  // namespace orlith::session::py
