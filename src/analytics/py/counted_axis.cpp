/*
 * Converts unit counts made in the database into the buckets a trend is built from. The first
 * function takes its labels from the counts, the second has them dictated by the caller.
 */
#include "counted_axis.hpp"

namespace orlith::analytics::py {

orlith::py::Axis sorted_axis(const core::CountedBuckets& counts) {
    orlith::py::Axis axis;
    axis.buckets.reserve(counts.by_label().size());
    for (const auto& [key, bucket] : counts.by_label()) {
        const std::string text = labels::text_of(counts.unit(), key);
        // Label and bucket are appended in the same pass, so equal indexes belong together.
        axis.labels.append(nb::str(text.data(), text.size()));
        axis.buckets.push_back(bucket);
    }
    return axis;
}

std::vector<series::Bucket> counts_at(const core::CountedBuckets& counts, const std::vector<uint64_t>& keys) {
    std::vector<series::Bucket> out;
    out.reserve(keys.size());
    for (uint64_t key : keys) {
        auto it = counts.by_label().find(key);
        out.push_back(it == counts.by_label().end() ? series::Bucket{} : it->second);
    }
    return out;
}

}  // namespace orlith::analytics::py
