// Native state of one Bash object: the output buffer and the reader's wake-up channel. It lives in a
// capsule in the object's `_state` attribute. Every member is used with the GIL held; the session's
// `lock` orders the reader's appends against rebuilds and resets.
#pragma once

#include <nanobind/nanobind.h>

#include <cxxabi.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/part_index.hpp"
#include "core/wait.hpp"
#include "edge/checked.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

struct SessionState {
    std::vector<nb::object> parts;  // chunks since the last reset, never empty
    core::PartIndex index;          // their lengths in code points
    nb::object cache;               // join of parts[0:cached_parts]
    std::size_t cached_parts = 0;
    std::atomic<bool> dirty{false};
    std::uint64_t generation = 0;  // bumped by every reset

    // Made by open, dropped by close; a reader holds its own reference until it ends, so the descriptor
    // lives exactly as long as someone may wait on it.
    std::shared_ptr<core::WakeFd> wake;

    SessionState();

    void append(nb::handle text);
    void reset();
    // Joins what arrived since the last rebuild; returns the full text.
    nb::object rebuild();
    // Code points [begin, end) of the full text, end <= index.total(): as the chunks (or parts of the
    // first and last) that hold them, and joined.
    std::vector<nb::object> pieces(std::size_t begin, std::size_t end) const;
    nb::object text(std::size_t begin, std::size_t end) const;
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
