// The database session a handler borrows from the host's session generator.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

// The host's session generator: the first item is the session; advancing it once more lets the host
// finish with it.
class DbSession {
public:
    DbSession() = default;
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;
    // Makes the generator, then takes the session from it.
    nb::object open();
    // Advances the generator once more when it exists; its end is expected, other failures propagate.
    void release();

private:
    nb::object gen_;
};

}  // namespace orlith::analytics::py
