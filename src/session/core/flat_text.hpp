// A contiguous copy of text pieces of one byte per code point, searched for byte strings. It lets a
// search run without the runtime's lock: the copy and the search touch only memory the caller keeps
// alive.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orlith::session::core {

class FlatText {
public:
    void clear() { bytes_.clear(); }
    void append(const void* data, std::size_t size) { bytes_.append(static_cast<const char*>(data), size); }
    bool contains(std::string_view needle) const;

private:
    std::string bytes_;
};

}  // namespace orlith::session::core
