// Unit counts per bucket label, as the classifier hands them out.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/flat_index.hpp"
#include "core/labels.hpp"
#include "core/series.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// A bucket label: a native key (text made on demand) or an object of the runtime.
struct Label {
    uint64_t key = 0;
    bool none = true;
    nb::object obj;
};

// Unit counts per label, in order of first count.
class BucketCounts {
public:
    void add(const Label& label, bool pass) { add(label, pass ? core::Counts{1, 0} : core::Counts{0, 1}); }
    void add(const Label& label, const core::Counts& counts);
    bool all_native() const { return objects_.ptr() == nullptr || objects_.size() == 0; }
    // Native key -> counts (only meaningful when all_native()).
    std::unordered_map<uint64_t, core::Counts> by_key() const;
    // defaultdict of label text or object -> {"pass", "fail"}, merging labels that are equal in the runtime.
    nb::object to_dict(core::Unit unit) const;

private:
    struct Entry {
        Label label;
        core::Counts counts;
    };
    std::vector<Entry> entries_;
    core::FlatIndex native_;
    nb::dict objects_;  // object label -> entry index
};

// The counts a to_dict() mapping holds for a label; zeros when it holds none.
core::Counts counts_in(nb::handle counts_by_label, nb::handle label);

}  // namespace orlith::analytics::py
