// The visible text of the buffer (what `buf` shows) searched poll by poll: each poll takes only what
// arrived since the previous one, plus enough of the text before it to catch a phrase that straddles
// the boundary.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>

#include "core/part_index.hpp"
#include "edge/clock.hpp"
#include "py/session_state.hpp"
#include "py/text_window.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

class BufferScan {
public:
    // `skip` code points at the start are not searched (the echo of the last command).
    BufferScan(SessionState& state, std::size_t skip)
        : state_(state), skip_(skip), cursor_(state.generation) {}

    // The text to search at this poll, invalid when nothing arrived since the last one. `longest` is the
    // length of the longest phrase still looked for.
    TextWindow next(std::size_t longest);

    // The last `count` code points of the visible text.
    nb::object tail(std::size_t count) const;

private:
    SessionState& state_;
    std::size_t skip_;
    core::ScanCursor cursor_;
};

struct Polled {
    nb::object hit;  // what `look` answered, or invalid
    Woke woke;       // why the wait ended without it: the time ran out, or the watch woke
};

// Every `poll` seconds until `limit` seconds have passed on the wall clock: sleeps, then hands what
// arrived to `look`, which answers a valid object once it is satisfied. The limit is tested before each
// sleep. A sleep ends early when the session is closed or the shell ends; after the shell's end, its
// last output is looked at once more before the wait gives up.
template <class Look>
Polled poll_until(BufferScan& scan, Watch& watch, double limit, double poll, Look&& look) {
    const double start = edge::wall_clock();
    while (edge::wall_clock() - start < limit) {
        const Woke woke = watch.sleep(poll);
        if (woke == Woke::ended) watch.settle();
        TextWindow text = scan.next(look.longest());
        if (text.valid()) {
            nb::object hit = look(text);
            if (hit.is_valid()) return {hit, Woke::time};
        }
        if (woke != Woke::time) return {nb::object(), woke};
    }
    return {nb::object(), Woke::time};
}

}  // namespace orlith::session::py
