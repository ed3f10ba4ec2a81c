// The text one poll searches: the pieces of the buffer that arrived since the last poll (plus the
// overlap before them). A text phrase is searched in a flat copy made and searched without the GIL, so
// that the reader thread goes on collecting meanwhile; anything else goes through the runtime's own
// membership test on the joined text, with its errors.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "core/flat_text.hpp"

namespace orlith::session::py {

namespace nb = nanobind;

class TextWindow {
public:
    TextWindow() = default;
    explicit TextWindow(std::vector<nb::object> pieces);

    // False when nothing arrived since the last poll.
    bool valid() const { return valid_; }

    // phrase in text, with the runtime's semantics.
    bool contains(nb::handle phrase);

    nb::object joined();

private:
    bool valid_ = false;
    bool one_byte_ = false;  // every piece holds one byte per code point
    bool flat_ready_ = false;
    std::vector<nb::object> pieces_;
    nb::object joined_;
    core::FlatText flat_;
};

}  // namespace orlith::session::py
