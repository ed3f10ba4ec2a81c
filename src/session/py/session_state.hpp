// Native state of one Bash object: the output buffer and the reader's wake-up channel. It lives in a
// capsule in the object's `_state` attribute. Every member is used with the GIL held; the session's
// `lock` orders the reader's appends against rebuilds and resets.
#pragma once

#include <nanobind/nanobind.h>

#include <sys/types.h>

#include <cxxabi.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/child.hpp"
#include "core/part_index.hpp"
#include "core/wait.hpp"
#include "edge/checked.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

// Code points [begin, end) of `parts` (end <= index.total()): as the chunks, or parts of the first and
// last, that hold them; and joined.
std::vector<nb::object> pieces_of(const std::vector<nb::object>& parts, const core::PartIndex& index,
                                  std::size_t begin, std::size_t end);
nb::object join_pieces(std::vector<nb::object> pieces);

// The output of one `run`, collected beside the buffer: a write or a reset of the buffer on another
// thread meanwhile (an answer typed to the command) does not touch it.
struct Capture {
    std::vector<nb::object> parts;
    core::PartIndex index;
};

struct SessionState {
    std::vector<nb::object> parts;  // chunks since the last reset, never empty
    core::PartIndex index;          // their lengths in code points
    std::uint64_t received = 0;     // code points appended since the state was made, never reset
    Capture* capture = nullptr;     // the running `run`'s, while it waits
    nb::object cache;               // join of parts[0:cached_parts]
    std::size_t cached_parts = 0;
    std::atomic<bool> dirty{false};
    std::uint64_t generation = 0;  // bumped by every reset

    // Made by open, dropped by close; a reader holds its own reference until it ends, so the descriptor
    // lives exactly as long as someone may wait on it.
    std::shared_ptr<core::WakeFd> wake;
    // Bumped by every close, so that a wait begun before it knows.
    std::atomic<unsigned> closes{0};

    // The shell of the open session, watched without reaping it (none for a process object that is
    // not a child of ours); a wait holds its own reference. `session_id` is the shell's terminal
    // session, whose processes close ends; 0 when close must not touch any.
    std::shared_ptr<core::ChildWatch> child;
    pid_t session_id = 0;
    // How the last shell ended, once known.
    std::optional<int> exit_status;

    SessionState();

    void append(nb::handle text);
    void reset();
    // Joins what arrived since the last rebuild; returns the full text.
    nb::object rebuild();
    // Code points [begin, end) of the full text, end <= index.total(), as in pieces_of; and joined.
    std::vector<nb::object> pieces(std::size_t begin, std::size_t end) const {
        return pieces_of(parts, index, begin, end);
    }
    nb::object text(std::size_t begin, std::size_t end) const { return join_pieces(pieces(begin, end)); }
    nb::object parts_list() const;
};

nb::object make_state();
// The state of a Bash object; `holder` keeps it alive while it is used.
SessionState& state_of(nb::handle self, nb::object& holder);

// Runs `body` holding the session's lock (the runtime's Lock, whose acquire waits without the GIL).
template <class F>
auto with_lock(nb::handle self, F&& body) {
    const Names& n = names();
    nb::object lock = edge::getattr(self, n.lock);
    edge::call_method(lock, n.acquire);
    try {
        auto result = body();
        edge::call_method(lock, n.release);
        return result;
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        edge::call_method(lock, n.release);
        throw;
    }
}

}  // namespace orlith::session::py
