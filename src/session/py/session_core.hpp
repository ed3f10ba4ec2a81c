// Native state of one Bash object: the output buffer and the reader's
// wake-up channel. It lives in a capsule in the object's `_core` attribute.
// Every member is used with the GIL held; the session's `lock` orders the
// reader's appends against rebuilds and resets.
#pragma once

#include "core/part_index.hpp"
#include "core/wait.hpp"
#include "py/runtime.hpp"

#include <atomic>
#include <cstdint>
#include <vector>

namespace orlith::session::py {

struct SessionCore {
    std::vector<nb::object> parts; // chunks since the last reset, never empty
    core::PartIndex index;         // their lengths in code points
    nb::object cache;              // join of parts[0:cached_parts]
    std::size_t cached_parts = 0;
    std::atomic<bool> dirty{false};
    std::uint64_t generation = 0;  // bumped by every reset

    core::WakeFd wake;

    SessionCore();

    void append(nb::handle text);
    void reset();
    // Joins what arrived since the last rebuild; returns the full text.
    nb::object rebuild();
    // Code points [begin, end) of the full text, end <= index.total().
    nb::object text(std::size_t begin, std::size_t end) const;
    nb::object parts_list() const;
};

nb::object make_core();
// The core of a Bash object; `holder` keeps it alive while it is used.
SessionCore &core_of(nb::handle self, nb::object &holder);

// Reader loops register while they run, so that an exit hook can stop them
// before the interpreter finalizes (a daemon thread caught inside native
// frames at that point would bring the process down).
void reader_started(SessionCore &core);
void reader_finished(SessionCore &core);
bool exiting();
void ensure_exit_hook();

} // namespace orlith::session::py
