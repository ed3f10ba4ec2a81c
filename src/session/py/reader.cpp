#include "py/reader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/wait.hpp"
#include "edge/checked.hpp"
#include "edge/gil.hpp"
#include "py/bash_class.hpp"
#include "py/logging.hpp"
#include "py/session_state.hpp"

namespace orlith::session::py {

namespace {

constexpr int kIdleWaitMs = 5;
// When the terminal's own readiness ends the wait (and close() always does), the timeout only bounds how
// late a stop event set by other means is seen; a longer one spares an idle session most of its wake-ups.
constexpr int kWatchedIdleWaitMs = 50;

// The wake-up channels of the readers that run now; touched with the GIL held.
std::vector<std::shared_ptr<core::WakeFd>> g_running;
std::atomic<bool> g_exiting{false};
bool g_hook_registered = false;

nb::object stop_readers() {
    g_exiting = true;
    for (const auto& wake : g_running)
        if (wake) wake->signal();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!g_running.empty() && std::chrono::steady_clock::now() < deadline) {
        edge::GilRelease unlocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return nb::none();
}

// Keeps a reader loop registered for the exit hook while it runs.
class RunningReader {
public:
    explicit RunningReader(std::shared_ptr<core::WakeFd> wake) : wake_(std::move(wake)) {
        g_running.push_back(wake_);
    }
    ~RunningReader() {
        const auto it = std::find(g_running.begin(), g_running.end(), wake_);
        if (it != g_running.end()) g_running.erase(it);
    }
    int fd() const { return wake_ ? wake_->fd() : -1; }
    void drain() const {
        if (wake_) wake_->drain();
    }

private:
    std::shared_ptr<core::WakeFd> wake_;
};

// Descriptor of the current process object for the idle wait, or -1 when there is none to watch.
int current_pty_fd(nb::handle self) {
    const Names& n = names();
    try {
        nb::object pty = edge::getattr(self, n.pty);
        if (pty.is_none()) return -1;
        return edge::checked_status(PyObject_AsFileDescriptor(edge::getattr(pty, n.fd).ptr()));
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return -1;
    }
}

// Whether `read` of this object is the module's own, whose output shows up as readiness of the process
// object's descriptor.
bool reads_own_terminal(nb::handle self) {
    const Names& n = names();
    nb::object found = edge::getattr(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(self.ptr()))), n.read);
    if (found.ptr() != bash_read_function()) return false;
    try {
        return !edge::contains(edge::getattr(self, n.dict), n.read);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return true;  // no instance dict, nothing can shadow the class's read
    }
}

}  // namespace

nb::object bash_read_thread(nb::handle self) {
    const Names& n = names();
    nb::object holder;
    SessionState& state = state_of(self, holder);
    RunningReader running(state.wake);

    bool end_with_n = false;
    // Whether the idle wait may end early on terminal output. Cleared when such a wake-up found nothing to
    // read (a hung-up terminal stays readable), set again by the next chunk.
    bool wake_on_output = true;
    const bool own_terminal = reads_own_terminal(self);
    std::vector<std::size_t> points;

    // After a chunk of the session's own terminal, the next read waits for the terminal to turn readable
    // first: a burst then costs one lock and one read, not a second round that finds nothing.
    bool await_output = false;

    for (;;) {
        if (g_exiting.load(std::memory_order_relaxed)) return nb::none();
        nb::object stop = edge::getattr(self, n.stop_event);
        if (edge::truth(edge::call_method(stop, n.is_set))) break;
        if (await_output) {
            await_output = false;
            const int pty_fd = current_pty_fd(self);
            if (pty_fd >= 0) {
                core::WaitResult woke;
                {
                    edge::GilRelease unlocked;
                    woke = core::wait_readable(running.fd(), pty_fd, kWatchedIdleWaitMs);
                }
                if (woke.woken && !edge::truth(edge::call_method(stop, n.is_set))) running.drain();
                if (!woke.data) continue;  // nothing came: the stop test, then the read as usual
            }
        }

        nb::object data = with_lock(self, [&] {
            nb::object chunk = edge::call_method(self, n.read);
            if (edge::truth(chunk)) {
                if (!PyUnicode_Check(chunk.ptr())) {
                    PyErr_SetString(PyExc_TypeError, "read() must return text");
                    throw nb::python_error();
                }
                state.append(chunk);
            } else {
                chunk = nb::object();
            }
            return chunk;
        });

        if (!data.is_valid()) {
            const int pty_fd = wake_on_output ? current_pty_fd(self) : -1;
            const int timeout = own_terminal && pty_fd >= 0 ? kWatchedIdleWaitMs : kIdleWaitMs;
            core::WaitResult woke;
            {
                // The wait on the stop event: close() sets the event and then signals the wake-up
                // descriptor. Output ends it too.
                edge::GilRelease unlocked;
                woke = core::wait_readable(running.fd(), pty_fd, timeout);
            }
            if (woke.data) wake_on_output = false;
            if (woke.woken && !edge::truth(edge::call_method(stop, n.is_set)))
                running.drain();  // left over from a stop that was cleared
            continue;
        }
        wake_on_output = true;
        await_output = own_terminal;

        if (!edge::truth(edge::getattr(self, n.output)) && edge::getattr(self, n.logger).is_none()) continue;
        nb::object stamped = stamp_chunk(data, end_with_n, points);
        end_with_n = last_ends_line(data);
        edge::call_method(self, n.logging, stamped);
    }
    print_stdout(nb::str("threading is done\n"));
    return nb::none();
}

void ensure_exit_hook() {
    if (g_hook_registered) return;
    nb::object hook = nb::cpp_function(&stop_readers, nb::name("_stop_readers"));
    edge::call(edge::getattr(edge::import("atexit"), "register"), hook);
    g_hook_registered = true;
}

}  // namespace orlith::session::py
