/*
 * Waits on a session until a time passes, the shell ends or the session is closed, and reports how
 * the shell ended. A Watch notes the close count when it is made; its waits then run in short
 * slices with the GIL released, so other Python threads go on. The free functions ask the child
 * watch first and can fall back on the status that the process object recorded. A status of 0 or
 * more is an exit status, and a negative one is a signal number with its sign turned.
 */
#include "py/watch.hpp"

#include <poll.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "edge/checked.hpp"
#include "edge/gil.hpp"
#include "py/exceptions.hpp"

namespace orlith::session::py {

namespace {

constexpr int kSliceMs = 50;  // signal handlers run at least this often during a wait
// Output has to stay unchanged for this long before settle returns; kSettleMs bounds the wait when
// it never pauses.
constexpr int kQuietMs = 15;
constexpr int kSettleMs = 500;

// The name of a standard signal, or null.
const char* signal_name(int number) {
    // The numbers come from the platform's macros because they differ between systems: SIGUSR1 is
    // 10 on x86 Linux and 30 on macOS.
    static const struct {
        int number;
        const char* name;
    } kNames[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
                  {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
                  {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
                  {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGXCPU, "SIGXCPU"},
                  {SIGXFSZ, "SIGXFSZ"}, {SIGSYS, "SIGSYS"}};
    for (const auto& entry : kNames)
        if (entry.number == number) return entry.name;
    return nullptr;
}

// The exit status that the process object recorded when it reaped the child itself.
std::optional<int> recorded_status(nb::handle pty) {
    const Names& n = names();
    if (pty.is_none()) return std::nullopt;
    // A recorded signal is preferred to an exit code and returned negated, so signal 9 gives -9.
    nb::object signal = edge::getattr(pty, n.signalstatus);
    if (!signal.is_none()) return -static_cast<int>(edge::as_long(signal));
    nb::object code = edge::getattr(pty, n.exitstatus);
    if (!code.is_none()) return static_cast<int>(edge::as_long(code));
    return std::nullopt;
}

}  // namespace

// Takes its own references to the wake channel and the child watch, so both outlive a close during
// the wait. The state is held by plain reference, so the caller must keep it alive.
Watch::Watch(SessionState& state)
    : state_(state), wake_(state.wake), child_(state.child), closes_(state.closes.load()) {}

bool Watch::closed() const {
    // Comparing counts also notices a close that was followed by a new open.
    return state_.closes.load() != closes_;
}

bool Watch::ended() {
    // Once true, the answer stays true and the child is not polled again. Without a child watch it
    // stays false.
    if (!ended_ && child_) ended_ = child_->poll().state != core::ChildWatch::State::running;
    return ended_;
}

Woke Watch::sleep(double seconds) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(seconds > 0 ? seconds : 0));
    for (;;) {
        // Close is tested before the shell's end, so it wins when both hold. Both come before the
        // deadline, so even a wait of zero seconds reports them.
        if (closed()) return Woke::closed;
        if (ended()) return Woke::ended;
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now()).count();
        if (left <= 0) return Woke::time;
        // poll ignores an entry with a negative descriptor, so a missing channel or child simply
        // leaves the time slice to end the wait.
        pollfd p[2] = {{wake_ ? wake_->fd() : -1, POLLIN, 0}, {child_ ? child_->fd() : -1, POLLIN, 0}};
        {
            edge::GilRelease unlocked;
            // Rounded up: the wait is never cut short of its deadline.
            const int ms = static_cast<int>(std::min<long long>((left + 999) / 1000, kSliceMs));
            // When poll fails for a reason other than a signal, sleeping out the slice keeps the
            // loop from spinning.
            if (poll(p, 2, ms) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        // Needs the GIL, so it stands after the inner scope. An exception from a signal handler,
        // such as KeyboardInterrupt, ends the wait here.
        if (PyErr_CheckSignals() != 0) throw nb::python_error();
    }
}

void Watch::settle() {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(kSettleMs);
    // This count is not lowered by a reset, so clearing the buffer meanwhile is not mistaken for
    // output.
    std::uint64_t seen = state_.received;
    auto quiet_since = clock::now();
    while (clock::now() < deadline) {
        {
            edge::GilRelease unlocked;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (state_.received != seen) {
            seen = state_.received;
            quiet_since = clock::now();
        } else if (clock::now() - quiet_since >= std::chrono::milliseconds(kQuietMs)) {
            return;
        }
    }
}

std::optional<int> shell_exit_status(nb::handle self, SessionState& state) {
    if (state.child) {
        const core::ChildWatch::Status s = state.child->poll();
        // While the shell runs there is no answer, even if a status from an earlier shell is still
        // stored.
        if (s.state == core::ChildWatch::State::running) return std::nullopt;
        if (s.state == core::ChildWatch::State::ended) {
            state.exit_status = s.code;
        } else if (!state.exit_status) {
            // The watch knows the shell is gone but not how it ended, so the process object is
            // asked, unless a status is already stored.
            state.exit_status = recorded_status(edge::getattr(self, names().pty));
        }
    }
    return state.exit_status;
}

// 0 gives "exit status 0" and -9 gives "signal 9 (SIGKILL)"; a signal missing from the table keeps
// just its number.
nb::object describe_end(int status) {
    std::string text;
    if (status >= 0) {
        text = "exit status " + std::to_string(status);
    } else {
        text = "signal " + std::to_string(-status);
        if (const char* name = signal_name(-status)) text += std::string(" (") + name + ")";
    }
    return edge::checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

nb::object ended_how(nb::handle self, SessionState& state) {
    const std::optional<int> status = shell_exit_status(self, state);
    return status ? describe_end(*status) : nb::object(nb::str("an unknown status"));
}

void refuse_if_ended(nb::handle self, SessionState& state, const char* verb, nb::handle cmd) {
    const Names& n = names();
    // Returns quietly when the session is not open, so a caller has to deal with a closed session
    // itself.
    if (!state.child || !edge::equal(edge::getattr(self, n.status), n.open_text)) return;
    if (state.child->poll().state == core::ChildWatch::State::running) return;
    raise_exception(join_text({nb::str("The shell has ended with "), ended_how(self, state),
                               nb::str(", could not "), nb::str(verb), nb::str(" "), cmd}));
}

bool bash_alive(nb::handle self) {
    nb::object holder;
    SessionState& state = state_of(self, holder);
    // Tested first, because a state without a child watch counts as running in the next step.
    if (edge::getattr(self, names().pty).is_none()) return false;
    if (!state.child) return true;  // a process object of another kind: present counts as running
    return state.child->poll().state == core::ChildWatch::State::running;
}

nb::object bash_exit_status(nb::handle self) {
    nb::object holder;
    SessionState& state = state_of(self, holder);
    const std::optional<int> status = shell_exit_status(self, state);
    // None covers both a running shell and an end whose status is unknown; bash_alive tells them
    // apart.
    if (!status) return nb::none();
    return nb::int_(*status);
}

}  // namespace orlith::session::py
