// Bookkeeping of an append-only list of text chunks, measured in code
// points: where each chunk starts, and which range a phrase search still has
// to look at after more chunks arrived.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orlith::session::core {

class PartIndex {
public:
    struct Position {
        std::size_t part;    // index of the chunk holding the code point
        std::size_t offset;  // code point within that chunk
    };

    void append(std::size_t length) {
        total_ += length;
        ends_.push_back(total_);
    }
    void clear() {
        ends_.clear();
        total_ = 0;
    }
    std::size_t total() const { return total_; }
    std::size_t part_begin(std::size_t part) const { return part == 0 ? 0 : ends_[part - 1]; }
    std::size_t part_end(std::size_t part) const { return ends_[part]; }

    // The chunk holding code point `pos`; requires pos < total().
    Position locate(std::size_t pos) const;

private:
    std::vector<std::size_t> ends_;  // running totals, one per chunk
    std::size_t total_ = 0;
};

// Incremental substring search over a growing text. A phrase of length L that
// was not in the first `scanned` code points can only occur in the text from
// scanned - (L - 1) on, so each poll looks at what arrived since the last one
// plus that overlap. A reset of the text (new generation) or a text shorter
// than what was scanned starts over.
class ScanCursor {
public:
    struct Window {
        bool search;        // false: nothing arrived since the last search
        std::size_t begin;  // range of the visible text to search
        std::size_t end;
    };

    explicit ScanCursor(std::uint64_t generation) : generation_(generation) {}

    // `longest` is the length of the longest phrase still looked for.
    Window plan(std::uint64_t generation, std::size_t length, std::size_t longest);
    void searched(std::size_t end) {
        scanned_ = end;
        first_ = false;
    }

private:
    std::uint64_t generation_;
    std::size_t scanned_ = 0;
    bool first_ = true;
};

}  // namespace orlith::session::core
