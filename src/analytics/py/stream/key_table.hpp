// Dense ids for values of the runtime, equal as dictionary keys are equal (hash, then identity or ==).
// Kept in C++ so that a window's serial numbers cost the cyclic collector nothing.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <vector>

namespace orlith::analytics::py {

namespace nb = nanobind;

class KeyTable {
public:
    // The id of key, a new one (in order of first appearance) when it is not there yet.
    uint32_t intern(nb::handle key);

private:
    // Short one-byte-per-character texts (serial numbers) are kept in the slot too, so that a lookup
    // compares them without touching the stored object.
    static constexpr size_t kInline = 19;
    struct Slot {
        Py_hash_t hash = 0;
        uint32_t id = UINT32_MAX;
        uint8_t len = 0xFF;  // 0xFF: not kept inline
        char text[kInline];
    };
    static bool inline_text(PyObject* key, const char*& data, size_t& len);
    void grow();

    std::vector<Slot> slots_;
    std::vector<nb::object> keys_;
};

}  // namespace orlith::analytics::py
