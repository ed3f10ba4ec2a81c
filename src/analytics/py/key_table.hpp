// Dense ids for values of the runtime, equal as dictionary keys are equal (hash, then identity or ==).
// Kept in C++ so that a window's serial numbers cost the cyclic collector nothing.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

namespace orlith::py {

namespace nb = nanobind;

class KeyTable {
public:
    // The id of key, a new one (in order of first appearance) when it is not there yet.
    uint32_t intern(nb::handle key);
    size_t size() const { return keys_.size(); }

private:
    struct Slot {
        Py_hash_t hash = 0;
        uint32_t id = UINT32_MAX;
    };
    void grow();

    std::vector<Slot> slots_;
    std::vector<nb::object> keys_;
};

}  // namespace orlith::py
