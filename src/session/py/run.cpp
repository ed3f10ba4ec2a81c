#include "py/run.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "core/run_line.hpp"
#include "core/terminal.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/exceptions.hpp"
#include "py/io.hpp"
#include "py/prompt.hpp"
#include "py/run_output.hpp"
#include "py/run_result.hpp"
#include "py/session_state.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

namespace {

constexpr double kPoll = 0.01;
constexpr long kDefaultTimeout = 10;
constexpr double kInterruptTimeout = 5;
// A line up to this long may be typed before the shell is back at its prompt (it waits in the
// terminal, which keeps 4095 bytes of a line not yet read and drops the rest); a longer one waits for
// readline, which takes lines of any length.
constexpr std::size_t kTypeAhead = 2048;
// Input is typed behind the command line while readline reads it, so that the terminal queues it
// without echoing it; its input queue (4096 bytes) must hold all of it at once.
constexpr std::size_t kInputLimit = 3072;
// Line and input up to this long go in one write; beyond it the line goes first, alone.
constexpr std::size_t kQueueRoom = 4000;
constexpr std::size_t kTailLength = 30;
constexpr std::size_t kTailSource = 512;

// A factor of a mark's number: the product of two stays below bash's 2**63.
std::uint32_t factor() {
    static std::mt19937 random{std::random_device{}()};
    return (1u << 30) + static_cast<std::uint32_t>(random() % (1u << 30));
}

nb::object text_of(const std::string& s) {
    return edge::checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The capture is filled while the run waits, and removed however the run ends.
class Capturing {
public:
    Capturing(SessionState& state, Capture& capture) : state_(state), capture_(capture) {
        state_.capture = &capture_;
    }
    ~Capturing() { stop(); }
    void stop() {
        if (state_.capture == &capture_) state_.capture = nullptr;
    }

private:
    SessionState& state_;
    Capture& capture_;
};

// Finds an ASCII mark in the capture poll by poll: each call searches what arrived since the last one,
// plus enough before it for a mark that straddles.
class MarkSearch {
public:
    MarkSearch(std::string mark, std::size_t from) : mark_(std::move(mark)), from_(from) {}

    // Where the mark's first occurrence starts.
    std::optional<std::size_t> find(const Capture& c) {
        const std::size_t total = c.index.total();
        const std::size_t back = mark_.size() - 1;
        const std::size_t begin = std::max(from_, scanned_ > back ? scanned_ - back : 0);
        if (total < begin + mark_.size()) return std::nullopt;
        scanned_ = total;
        return find_mark(c.parts, c.index, begin, total, mark_);
    }

private:
    std::string mark_;
    std::size_t from_;
    std::size_t scanned_ = 0;
};

struct Marks {
    std::optional<std::size_t> body;  // where the output starts, once the start mark has come
    std::optional<std::size_t> end;   // where it ends, once the status mark has come
    int status = 0;
};

// Looks for the two marks in what arrived.
class MarkWatch {
public:
    explicit MarkWatch(const core::RunLine& line) : line_(line), start_(line.start_mark, 0) {}

    const Marks& look(const Capture& c) {
        if (!marks_.body) {
            const auto at = start_.find(c);
            if (!at) return marks_;
            marks_.body = *at + line_.start_mark.size();
            end_.emplace(line_.end_tail, *marks_.body);
        }
        while (!marks_.end) {
            const auto tail = end_->find(c);
            if (!tail) break;
            // The status digits and the mark's head just before the tail.
            const std::size_t from = std::max(*marks_.body, *tail > 16 ? *tail - 16 : 0);
            std::string before;
            append_marks_view(pieces_of(c.parts, c.index, from, *tail), before);
            if (const auto status = core::parse_status(before)) {
                marks_.status = status->code;
                marks_.end = *tail - status->mark_length;
            } else {
                end_.emplace(line_.end_tail, *tail + 1);
            }
        }
        return marks_;
    }

private:
    const core::RunLine& line_;
    MarkSearch start_;
    std::optional<MarkSearch> end_;
    Marks marks_;
};

nb::object output_between(const Capture& c, std::size_t begin, std::size_t end) {
    return clean_output(pieces_of(c.parts, c.index, begin, std::max(begin, end)));
}

// The last characters of the output so far.
nb::object output_tail(const Capture& c, const Marks& marks) {
    if (!marks.body) return nb::borrow(names().empty);
    const std::size_t total = c.index.total();
    const std::size_t from = std::max(*marks.body, total > kTailSource ? total - kTailSource : 0);
    nb::object text = output_between(c, from, total);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.ptr());
    const Py_ssize_t keep = static_cast<Py_ssize_t>(kTailLength);
    return n <= keep ? text : edge::checked(PyUnicode_Substring(text.ptr(), n - keep, n));
}

// The command's bytes in the session's encoding.
nb::object encoded(nb::handle self, nb::handle command) {
    nb::object pty = edge::getattr(self, names().pty);
    nb::object encoding = nb::str("utf-8");
    if (!pty.is_none() && edge::hasattr(pty, "encoding")) encoding = edge::getattr(pty, names().encoding);
    return edge::checked(PyUnicode_AsEncodedString(command.ptr(), edge::utf8(encoding).data(), "strict"));
}

[[noreturn]] void refuse(nb::handle command, const char* why) {
    raise_exception(join_text({nb::str("Could not run '"), command, nb::str("': "), nb::str(why)}));
}

// The input as typed: text lines only (a control character would act on the terminal), ending with a
// line end.
std::string typed_input(nb::handle self, nb::handle command, nb::handle input) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(input.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(input.ptr(), i);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f)
            refuse(command, "its input may hold text and line ends only");
    }
    nb::object bytes = encoded(self, input);
    std::string out(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    if (out.empty() || out.back() != '\n') out += '\n';
    if (out.size() > kInputLimit)
        refuse(command, "its input is longer than 3072 bytes, what the terminal holds");
    return out;
}

[[noreturn]] void raise_closed(nb::handle command) {
    raise_exception(join_text({nb::str("Did not finish '"), command, nb::str("': the session was closed")}));
}

[[noreturn]] void raise_ended(nb::handle self, SessionState& state, nb::handle command) {
    refuse_if_ended(self, state, "run", command);
    raise_exception(join_text({nb::str("The shell has ended with "), ended_how(self, state),
                               nb::str(", could not run "), command}));
}

}  // namespace

nb::object bash_run(nb::handle self, nb::handle command, nb::handle timeout_arg, nb::handle input) {
    const Names& n = names();
    if (!PyUnicode_Check(command.ptr())) edge::raise(PyExc_TypeError, "run() takes the command as text");
    if (!input.is_none() && !PyUnicode_Check(input.ptr()))
        edge::raise(PyExc_TypeError, "run() takes the input as text");
    nb::object timeout = nb::borrow(timeout_arg);
    if (!edge::truth(timeout) || edge::compare(timeout, nb::int_(0), Py_LE))
        timeout = nb::int_(kDefaultTimeout);
    const double limit = edge::as_double(timeout);
    const double start = edge::wall_clock();
    const auto left = [&] { return limit - (edge::wall_clock() - start); };

    if (edge::compare(edge::getattr(self, n.status), n.open_text, Py_NE))
        raise_exception("Session is not open yet, could not send before open it");
    nb::object holder;
    SessionState& state = state_of(self, holder);
    refuse_if_ended(self, state, "run", command);
    Watch watch(state);

    nb::object bytes = encoded(self, command);
    const std::string_view body(PyBytes_AS_STRING(bytes.ptr()),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    if (body.find('\0') != std::string_view::npos) refuse(command, "it holds a NUL character");
    const bool with_input = !input.is_none();
    const std::string typed = with_input ? typed_input(self, command, input) : std::string();
    const core::RunLine line = core::make_run_line(body, factor(), factor(), with_input);

    // Nothing is typed until the shell will read it: typed while a program runs, the line would go to
    // that program, or run later than meant. Short lines may wait in the terminal for the prompt.
    const bool ahead = !with_input && line.line.size() + 1 <= kTypeAhead;
    const Awaited ready = await_shell(self, state, watch, left(), !ahead, 0);
    if (ready.woke == Woke::closed) raise_closed(command);
    if (ready.woke == Woke::ended) raise_ended(self, state, command);
    if (ready.ready == Ready::busy)
        raise_exception(
            join_text({nb::str("Did not start '"), command, nb::str("' within ["), timeout,
                       nb::str("]s: the shell is still busy with an earlier command; nothing was typed")}));
    if (!ahead && ready.ready == Ready::free)
        raise_exception(join_text(
            {nb::str("Did not start '"), command, nb::str("' within ["), timeout,
             nb::str("]s: the shell holds the terminal but is not at a prompt with line editing, which input "
                     "and commands over 2048 bytes need (it runs builtins, or editing is off); nothing was "
                     "typed")}));

    Capture capture;
    Capturing capturing(state, capture);
    nb::object typed_line = text_of(line.line + "\n");
    edge::setattr(self, n.cmd, typed_line);
    if (!with_input) {
        edge::call_method(self, n.write, typed_line);
    } else if (line.line.size() + typed.size() < kQueueRoom) {
        edge::call_method(self, n.write, text_of(line.line + "\n" + typed));
    } else {
        // The input must reach the terminal while readline still holds it: once readline has taken the
        // whole line but its end, the end and the input go together.
        edge::call_method(self, n.write, text_of(line.line));
        for (;;) {
            const int fd = terminal_fd(self, watch);
            if (fd < 0 || core::pending_input(fd) <= 0 || left() <= 0) break;
            if (watch.sleep(0.001) != Woke::time) break;
        }
        write_terminal(self, text_of("\n" + typed));
    }

    MarkWatch marks(line);
    for (;;) {
        const Woke woke = watch.sleep(kPoll);
        if (woke == Woke::ended) watch.settle();
        const Marks& found = marks.look(capture);
        if (found.end)
            return make_run_result(command, found.status, output_between(capture, *found.body, *found.end));
        if (woke == Woke::closed) raise_closed(command);
        if (woke == Woke::ended) {
            // The command ended the shell (exit, a failure under set -e, a signal): its status is the
            // shell's.
            const std::optional<int> status = shell_exit_status(self, state);
            if (!found.body || !status) raise_ended(self, state, command);
            return make_run_result(command, *status,
                                   output_between(capture, *found.body, capture.index.total()));
        }
        if (left() <= 0) break;
    }

    capturing.stop();
    nb::object tail = output_tail(capture, marks.look(capture));
    const bool back = edge::truth(edge::call_method(self, n.interrupt, nb::float_(kInterruptTimeout)));
    if (watch.closed()) raise_closed(command);
    nb::object state_text;
    if (back)
        state_text = nb::str("interrupted, the shell takes commands again");
    else if (watch.ended())
        state_text = join_text({nb::str("the shell has ended with "), ended_how(self, state)});
    else
        state_text =
            nb::str("it ignores the interrupt and still runs: the shell takes no commands until it ends");
    raise_exception(
        join_text({nb::str("Did not finish '"), command, nb::str("' within ["), timeout, nb::str("]s: "),
                   state_text, nb::str(", output tails ["), tail, nb::str("]")}));
}

}  // namespace orlith::session::py
