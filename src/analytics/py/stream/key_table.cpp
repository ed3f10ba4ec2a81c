#include "py/stream/key_table.hpp"

#include <cstring>

#include "edge/checked.hpp"

namespace orlith::analytics::py {

namespace {

// Texts made through the old wide-character calls carry their canonical form only once readied.
bool ready_text(PyObject* s) {
#if PY_VERSION_HEX < 0x030C0000
    edge::checked_status(PyUnicode_READY(s));
#endif
    (void)s;
    return true;
}

bool same_key(PyObject* stored, PyObject* key) {
    if (stored == key) return true;
    if (PyUnicode_CheckExact(stored) && PyUnicode_CheckExact(key) && ready_text(stored) && ready_text(key)) {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(key);
        return PyUnicode_GET_LENGTH(stored) == n && PyUnicode_KIND(stored) == PyUnicode_KIND(key) &&
               std::memcmp(PyUnicode_DATA(stored), PyUnicode_DATA(key),
                           static_cast<size_t>(n) * PyUnicode_KIND(key)) == 0;
    }
    return edge::equal(stored, key);
}

// Spread the low bits: string hashes are good, small integers hash to themselves.
size_t slot_of(Py_hash_t h, size_t mask) {
    return static_cast<size_t>((static_cast<uint64_t>(h) * 0x9E3779B97F4A7C15ULL) >> 17) & mask;
}

}  // namespace

void KeyTable::grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.id == UINT32_MAX) continue;
        size_t i = slot_of(s.hash, mask);
        while (slots_[i].id != UINT32_MAX) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

bool KeyTable::inline_text(PyObject* key, const char*& data, size_t& len) {
    if (!PyUnicode_CheckExact(key) || !ready_text(key) || PyUnicode_KIND(key) != PyUnicode_1BYTE_KIND)
        return false;
    len = static_cast<size_t>(PyUnicode_GET_LENGTH(key));
    data = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(key));
    return len <= kInline;
}

uint32_t KeyTable::intern(nb::handle key) {
    const Py_hash_t h = edge::hash(key);
    if ((keys_.size() + 1) * 2 > slots_.size()) grow();
    const char* text = nullptr;
    size_t len = 0;
    const bool short_text = inline_text(key.ptr(), text, len);
    const size_t mask = slots_.size() - 1;
    size_t i = slot_of(h, mask);
    for (;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.id == UINT32_MAX) break;
        if (s.hash != h) continue;
        // Equal texts have equal representations: inline bytes decide for two short texts.
        if (short_text && s.len != 0xFF) {
            if (s.len == len && std::memcmp(s.text, text, len) == 0) return s.id;
            continue;
        }
        if (same_key(keys_[s.id].ptr(), key.ptr())) return s.id;
    }
    const auto id = static_cast<uint32_t>(keys_.size());
    keys_.push_back(nb::borrow(key));
    // The comparisons above may have run code of the runtime; the slot found stays the free one.
    Slot& s = slots_[i];
    s.hash = h;
    s.id = id;
    s.len = 0xFF;
    if (short_text) {
        s.len = static_cast<uint8_t>(len);
        std::memcpy(s.text, text, len);
    }
    return id;
}

}  // namespace orlith::analytics::py
