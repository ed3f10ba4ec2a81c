// The wall clock as the runtime reads it (time.time()).
#pragma once

#include <chrono>

namespace orlith::edge {

// Seconds since the epoch.
inline double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace orlith::edge
