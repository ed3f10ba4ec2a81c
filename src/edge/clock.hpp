// The wall clock as the runtime reads it (time.time()), and sleeping without the GIL.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "edge/gil.hpp"

namespace orlith::edge {

// Seconds since the epoch.
inline double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Sleeps without the GIL in slices, letting pending signal handlers run after each, so that Ctrl-C
// still interrupts a sleeping caller; their exception is thrown.
inline void sleep(double seconds) {
    using namespace std::chrono;
    using clock = steady_clock;
    const auto deadline = clock::now() + duration_cast<clock::duration>(duration<double>(seconds));
    const clock::duration slice = milliseconds(50);
    for (;;) {
        const clock::duration left = deadline - clock::now();
        if (left <= clock::duration::zero()) break;
        {
            GilRelease unlocked;
            std::this_thread::sleep_for(std::min(left, slice));
        }
        if (PyErr_CheckSignals() != 0) throw nanobind::python_error();
    }
}

}  // namespace orlith::edge
