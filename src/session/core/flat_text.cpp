/*
 * Searches the copied bytes with memmem; an empty needle is found even in empty text.
 */
#include "core/flat_text.hpp"

#include <cstring>

namespace orlith::session::core {

bool FlatText::contains(std::string_view needle) const {
    if (needle.empty()) return true;
    return memmem(bytes_.data(), bytes_.size(), needle.data(), needle.size()) != nullptr;
}

}  // namespace orlith::session::core
