#include "py/lifecycle.hpp"

#include <unistd.h>

#include <memory>

#include "core/session_end.hpp"
#include "edge/clock.hpp"
#include "edge/gil.hpp"
#include "py/exceptions.hpp"
#include "py/pty_process.hpp"
#include "py/reader.hpp"
#include "py/session_state.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

namespace {

constexpr double kStartupPause = 0.5;
constexpr double kThreadWait = 0.5;
// close: how long the session's processes get after SIGHUP and after SIGTERM, and after SIGKILL.
constexpr int kGraceMs = 200;
constexpr int kKillWaitMs = 1000;

// terminate(), then close(force=True) whether or not that failed; their errors are ignored.
void end_process(nb::handle pty) {
    const Names& n = names();
    ignoring_errors([&] { edge::call_method(pty, n.terminate); });
    ignoring_errors([&] { edge::getattr(pty, n.close)(nb::arg("force") = true); });
}

// Watches the new shell. Its terminal session is the one close ends: only when the shell leads a
// session of its own, never the host's.
void watch_child(SessionState& state, nb::handle pty) {
    const auto pid = static_cast<pid_t>(edge::as_long(edge::getattr(pty, names().pid)));
    state.child = std::make_shared<core::ChildWatch>(pid);
    const pid_t sid = getsid(pid);
    state.session_id = sid == pid && sid != getsid(0) ? sid : 0;
}

}  // namespace

nb::object bash_init(nb::handle self, nb::handle name, nb::handle output) {
    const Names& n = names();
    nb::object threading = edge::import("threading");
    edge::setattr(self, n.output, output);
    edge::setattr(self, n.name, name);
    edge::setattr(self, n.cmd, n.empty);
    edge::setattr(self, n.state, make_state());
    edge::setattr(self, n.foundphrase, n.empty);
    edge::setattr(self, n.status, n.close_text);
    edge::setattr(self, n.logger, nb::none());
    edge::setattr(self, n.lock, edge::call(edge::getattr(threading, "Lock")));
    edge::setattr(self, n.thread, nb::none());
    edge::setattr(self, n.stop_event, edge::call(edge::getattr(threading, "Event")));
    edge::call_method(self, n.open);
    return nb::none();
}

nb::object bash_open(nb::handle self) {
    const Names& n = names();
    if (edge::equal(edge::getattr(self, n.status), n.open_text)) return nb::none();
    edge::setattr(self, n.pty, nb::none());
    edge::setattr(self, n.thread, nb::none());
    edge::call_method(edge::getattr(self, n.stop_event), n.clear);

    // The whole host process moves to the home directory; that is where the child starts. A failure here
    // leaves open.
    nb::object os = edge::import("os");
    nb::object home = edge::call(edge::getattr(edge::getattr(os, "path"), "expanduser"), nb::str("~"));
    edge::call(edge::getattr(os, "chdir"), home);

    nb::object holder;
    SessionState& state = state_of(self, holder);
    state.wake = std::make_shared<core::WakeFd>();
    state.child.reset();
    state.session_id = 0;
    state.exit_status.reset();

    try {
        edge::setattr(self, n.pty, spawn_bash());
        watch_child(state, edge::getattr(self, n.pty));
        edge::setattr(self, n.status, n.open_text);
        ensure_exit_hook();
        nb::object thread = edge::getattr(edge::import("threading"), "Thread")(
            nb::arg("target") = edge::getattr(self, n.read_thread),
            nb::arg("name") = edge::getattr(self, n.name), nb::arg("daemon") = true);
        edge::setattr(self, n.thread, thread);
        edge::call_method(thread, n.start);
        edge::sleep(kStartupPause);
        // Drops the start-up text and first prompt gathered meanwhile.
        edge::call_method(self, n.write, n.empty);
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception)) throw;
        nb::object error = nb::borrow(e.value());
        try {
            edge::call_method(self, n.logging, error);
        } catch (nb::python_error& raised) {
            chain(raised, error);
            throw;
        }
        // A child that was started goes with its process object: nothing of it outlives the failure.
        nb::object pty = edge::getattr(self, n.pty);
        if (!pty.is_none()) end_process(pty);
        edge::setattr(self, n.pty, nb::none());
        state.child.reset();
        state.session_id = 0;
    }
    return nb::none();
}

nb::object bash_close(nb::handle self) {
    const Names& n = names();
    if (edge::equal(edge::getattr(self, n.status), n.close_text)) return nb::none();
    edge::call_method(edge::getattr(self, n.stop_event), n.set);
    nb::object holder;
    SessionState& state = state_of(self, holder);
    // Waits of send, run and interrupt on any thread end now. The reader keeps its own reference until
    // it ends; the descriptor goes with the last one.
    ++state.closes;
    if (state.wake) state.wake->signal();
    state.wake.reset();

    // Every process of the shell's terminal session goes, also those that ignore the hang-up or were
    // started to outlive the shell (nohup, disown, background jobs).
    const std::shared_ptr<core::ChildWatch> child = state.child;
    if (state.session_id > 0) {
        const pid_t sid = state.session_id;
        edge::GilRelease unlocked;
        core::end_session(sid, kGraceMs, kKillWaitMs);
    }
    if (child) {
        const core::ChildWatch::Status s = child->poll();
        if (s.state == core::ChildWatch::State::ended) state.exit_status = s.code;
    }

    nb::object pty = edge::getattr(self, n.pty);
    if (!pty.is_none()) end_process(pty);
    if (child) {
        if (!state.exit_status) state.exit_status = shell_exit_status(self, state);
        child->reap();  // when the process object did not
    }
    state.child.reset();
    state.session_id = 0;
    edge::setattr(self, n.pty, nb::none());

    nb::object thread = edge::getattr(self, n.thread);
    if (!thread.is_none() && edge::truth(edge::call_method(thread, n.is_alive)))
        edge::call(edge::getattr(thread, n.join), nb::float_(kThreadWait));
    edge::setattr(self, n.thread, nb::none());
    edge::setattr(self, n.status, n.close_text);
    edge::call_method(self, n.reset_buf);
    return nb::none();
}

nb::object bash_enter(nb::handle self) {
    return nb::borrow(self);
}

nb::object bash_exit(nb::handle self, nb::handle, nb::handle, nb::handle) {
    edge::call_method(self, names().close);
    return nb::bool_(false);
}

}  // namespace orlith::session::py
