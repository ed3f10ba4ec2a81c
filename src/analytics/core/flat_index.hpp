// Open-addressing map from a 64-bit key to a 32-bit index; the group table of the classifier.
#pragma once

#include <cstdint>
#include <vector>

namespace orlith::analytics::core {

class FlatIndex {
public:
    static constexpr uint32_t kAbsent = UINT32_MAX;

    // Index stored for key, or insert `fresh` and return kAbsent.
    uint32_t find_or_insert(uint64_t key, uint32_t fresh) {
        if ((size_ + 1) * 4 > slots_.size() * 3) grow();
        size_t mask = slots_.size() - 1;
        for (size_t i = mix(key) & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.value == kAbsent) {
                s.key = key;
                s.value = fresh;
                ++size_;
                return kAbsent;
            }
            if (s.key == key) return s.value;
        }
    }

private:
    struct Slot {
        uint64_t key = 0;
        uint32_t value = kAbsent;
    };

    static uint64_t mix(uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return x;
    }

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        size_ = 0;
        for (const Slot& s : old)
            if (s.value != kAbsent) find_or_insert(s.key, s.value);
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;
};

}  // namespace orlith::analytics::core
