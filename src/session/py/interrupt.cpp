#include "py/interrupt.hpp"

#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <string>

#include "core/terminal.hpp"
#include "edge/clock.hpp"
#include "py/buffer_scan.hpp"
#include "py/exceptions.hpp"
#include "py/prompt.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

namespace {

constexpr double kPoll = 0.01;
constexpr long kDefaultTimeout = 5;
// How long the interrupt character may take to be seen (its echo, "^C") before the probe goes out
// anyway, for a program that turned the echo off.
constexpr double kEchoWait = 0.2;
// How long the shell may take to hold the terminal again before the interrupt goes out again: doubled
// after each try, for a slow shell, up to a second, so that a loop of short commands on a loaded machine
// still gets several tries at an interrupt it may ignore.
constexpr double kFirstPatience = 0.25;
constexpr double kMostPatience = 1.0;
// How long a shell that holds the terminal outside readline (no line editing, or builtins running) is
// given before it is probed anyway.
constexpr double kFreeWait = 0.1;
// How long a probe may take to be answered, at least.
constexpr double kProbeWait = 0.25;
// How often a shell that holds the terminal outside readline is looked at before an interrupt goes out: a
// job of a loop of short commands may hold the terminal for a millisecond only.
constexpr double kBetweenJobsPoll = 0.001;

unsigned long g_probes = 0;

// The terminal's interrupt character, as text; ^C when it cannot be read.
nb::object interrupt_char(nb::handle pty) {
    try {
        const int fd = edge::checked_status(PyObject_AsFileDescriptor(edge::getattr(pty, names().fd).ptr()));
        termios modes{};
        if (tcgetattr(fd, &modes) == 0 && modes.c_cc[VINTR] != _POSIX_VDISABLE) {
            const char c = static_cast<char>(modes.c_cc[VINTR]);
            return edge::checked(PyUnicode_FromStringAndSize(&c, 1));
        }
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
    }
    return nb::str("\x03");
}

// Looks for one text in what arrives.
class Phrase {
public:
    explicit Phrase(nb::object text) : text_(std::move(text)) {}
    std::size_t longest() const { return static_cast<std::size_t>(PyUnicode_GET_LENGTH(text_.ptr())); }
    nb::object operator()(TextWindow& text) const {
        return text.contains(text_) ? nb::object(nb::bool_(true)) : nb::object();
    }

private:
    nb::object text_;
};

// An interrupt that reaches the shell while it starts a job can leave the terminal to that job's process
// for good (bash 5.2): the shell goes back to its prompt, the process takes the terminal after that and
// waits for the shell before it runs its program, and every later interrupt goes to that process, which
// ignores it. So while the shell holds the terminal outside readline, the interrupt waits for a job to
// hold it (and goes to the job), or for the shell to keep it as long as a free shell is given before a probe
// (builtins, which start no job). Gives the group that holds the terminal to `job`.
Ready await_sendable(nb::handle self, SessionState& state, Watch& watch, double limit, pid_t* job) {
    const double start = edge::wall_clock();
    for (;;) {
        const Ready ready = shell_ready(self, state, watch, job);
        if (ready == Ready::prompt || ready == Ready::unknown || *job != state.child->pid()) return ready;
        if (edge::wall_clock() - start >= std::min(kFreeWait, limit)) return ready;
        if (watch.sleep(kBetweenJobsPoll) != Woke::time) return ready;
    }
}

// The same stuck job, seen after an interrupt: the terminal in readline's mode means the shell reads its
// prompt again while that job holds the terminal. The shell is interrupted itself, and takes the terminal
// back. A shell that waits for a job takes no harm from it: it keeps waiting, and acts only on how the job
// ends (a trap on INT runs once the job has ended).
void wake_a_shell_left_behind(nb::handle self, SessionState& state, const Watch& watch, pid_t job) {
    if (!state.child || job <= 0 || job == state.child->pid()) return;
    const int fd = terminal_fd(self, watch);
    if (fd < 0) return;
    const core::TerminalState t = core::terminal_state(fd);
    if (t.known && t.foreground == job && t.line_editing) kill(state.child->pid(), SIGINT);
}

}  // namespace

nb::object bash_interrupt(nb::handle self, nb::handle timeout_arg) {
    const Names& n = names();
    nb::object timeout = nb::borrow(timeout_arg);
    if (!edge::truth(timeout) || edge::compare(timeout, nb::int_(0), Py_LE))
        timeout = nb::int_(kDefaultTimeout);
    const double limit = edge::as_double(timeout);
    const double start = edge::wall_clock();
    nb::object holder;
    SessionState& state = state_of(self, holder);
    Watch watch(state);
    const auto left = [&] { return limit - (edge::wall_clock() - start); };

    // Bash ignores an interrupt that lands while it waits for a child that then exits normally (it
    // takes the child to have handled it), as in a loop of short commands: so the character goes out
    // again, at growing intervals, until the shell answers; at once when new jobs show the loop went on.
    double patience = kFirstPatience;
    for (;;) {
        // write checks that the session is open and empties the buffer, so what follows answers it.
        nb::object pty = edge::getattr(self, n.pty);
        pid_t job = -1;
        await_sendable(self, state, watch, left(), &job);
        edge::call_method(self, n.write, pty.is_none() ? nb::str("\x03") : interrupt_char(pty));

        // The line discipline drops pending input when it acts on the interrupt: the probe must come after.
        BufferScan echo(state, 0);
        if (poll_until(echo, watch, std::min(kEchoWait, left()), kPoll, Phrase(nb::str("^C"))).woke !=
            Woke::time)
            return nb::bool_(false);

        // Nothing is typed while a program holds the terminal: a program that ignores the interrupt
        // would read it, or the shell would run it once the program ends. Once the shell holds the
        // terminal, a probe shows that it runs commands again.
        const Awaited back = await_shell(self, state, watch, std::min(patience, left()), false, kFreeWait,
                                         std::max<pid_t>(job, 0));
        if (back.woke != Woke::time) return nb::bool_(false);
        if (back.ready == Ready::busy) {
            wake_a_shell_left_behind(self, state, watch, job);
        } else {
            // A command whose output differs from its echo: its output shows the shell read and ran it.
            // The leading blank keeps it out of a history that ignores such lines.
            const std::string k = std::to_string(++g_probes);
            edge::call_method(self, n.write, nb::str((" echo interrupted-$((" + k + "*1))-back\n").c_str()));
            BufferScan scan(state, 0);
            const Phrase answer(nb::str(("interrupted-" + k + "-back").c_str()));
            const Polled polled =
                poll_until(scan, watch, std::max(kProbeWait, std::min(patience, left())), kPoll, answer);
            if (polled.hit.is_valid()) {
                edge::call_method(self, n.reset_buf);
                return nb::bool_(true);
            }
            if (polled.woke != Woke::time) return nb::bool_(false);
            // Not read by the shell after all (a builtin that ignores the interrupt holds the input):
            // none of it may run later.
            drop_typed_input(self, watch);
        }
        if (left() <= 0) return nb::bool_(false);
        patience = std::min(patience * 2, kMostPatience);
    }
}

}  // namespace orlith::session::py
