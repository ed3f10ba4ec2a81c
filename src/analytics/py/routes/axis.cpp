/*
 * Keeps a chart's labels beside 64-bit native keys, so that counts can be found by key without
 * going through Python labels. An axis is built either from what was counted or from the hours of
 * a window; counts then walks it and returns one bucket per label. If a label or a policy lacks
 * native keys, the policy lookup falls back to dictionaries keyed by label.
 */
#include "py/routes/axis.hpp"

#include <algorithm>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/stream/bucket_labels.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

bool native_counts(const Policy& p) {
    return p.native() && p.overall.all_native() && p.fpy.all_native();
}

}  // namespace

// After the first label without a key, native_ stays false and keys_ stops growing. keys_ matches
// labels_ by index only while native_ is true: flags true, false, true leave one key for three
// labels.
void Axis::add(nb::object label, bool native, uint64_t key) {
    labels_.append(label);
    native_ = native_ && native;
    if (native_) keys_.push_back(key);
}

Axis Axis::counted(const Policy& p) {
    Axis out;
    if (native_counts(p)) {
        auto overall = p.overall.by_key(), fpy = p.fpy.by_key();
        std::vector<uint64_t> keys;
        for (const auto& [k, _] : overall) keys.push_back(k);
        // Overall keys {3, 5} and first-pass keys {4, 5} give 3, 5, 4 here and 3, 4, 5 once
        // sorted; without the check 5 would appear twice.
        for (const auto& [k, _] : fpy)
            if (!overall.count(k)) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (uint64_t k : keys) {
            const std::string text = core::text_of(p.unit(), k);
            out.add(nb::str(text.data(), text.size()), true, k);
        }
        return out;
    }
    // Labels the runtime made: order and merge them as the runtime does.
    nb::object all = edge::checked(PySet_New(p.overall.to_dict(p.unit()).ptr()));
    edge::getattr(all, "update")(p.fpy.to_dict(p.unit()));
    nb::object sorted = edge::checked(PySequence_List(all.ptr()));
    edge::checked_status(PyList_Sort(sorted.ptr()));
    for (nb::handle label : sorted) out.add(nb::borrow(label), false, 0);
    return out;
}

// Steps keep the minutes of start: 10:30 to 12:30 gives three labels. A start later than end gives
// an empty axis.
Axis Axis::hours(nb::handle start, nb::handle end) {
    Axis out;
    nb::object one_hour = host().timedelta("hours"_a = 1);
    for (nb::object current = nb::borrow(start); edge::compare(current, end, Py_LE);
         current = current + one_hour) {
        core::DateTime t;
        const bool native = plain_datetime(current.ptr(), t) && core::native_year(t.year);
        out.add(label_of_given(current, core::Unit::Hour), native,
                native ? core::key_of(core::Unit::Hour, t) : 0);
    }
    return out;
}

std::vector<core::Bucket> Axis::counts(const Policy& p) const {
    std::vector<core::Bucket> out;
    // Both sides must be native: an hours axis can have all its keys while the policy holds labels
    // made by the runtime.
    if (native_ && native_counts(p)) {
        auto overall = p.overall.by_key(), fpy = p.fpy.by_key();
        for (uint64_t k : keys_) {
            core::Bucket b;
            // A key missing on one side leaves that half of the bucket at its default, so the
            // output keeps its place in the axis.
            if (auto it = overall.find(k); it != overall.end()) b.overall = it->second;
            if (auto it = fpy.find(k); it != fpy.end()) b.fpy = it->second;
            out.push_back(b);
        }
        return out;
    }
    nb::object overall = p.overall.to_dict(p.unit());
    nb::object fpy = p.fpy.to_dict(p.unit());
    for (nb::handle label : labels_) out.push_back({counts_in(overall, label), counts_in(fpy, label)});
    return out;
}

Axis Axis::counted(const core::CountedBuckets& c) {
    Axis out;
    // Nothing is sorted here, so the ascending axis rests on the iteration order of by_label.
    for (const auto& [k, _] : c.by_label()) {
        const std::string text = core::text_of(c.unit(), k);
        out.add(nb::str(text.data(), text.size()), true, k);
    }
    return out;
}

std::vector<core::Bucket> Axis::counts(const core::CountedBuckets& c) const {
    // The database counts only windows of four-digit years, whose labels all have native keys.
    if (!native_) edge::raise(PyExc_RuntimeError, "an axis label without a native key");
    std::vector<core::Bucket> out;
    out.reserve(keys_.size());
    for (uint64_t k : keys_) {
        auto it = c.by_label().find(k);
        out.push_back(it == c.by_label().end() ? core::Bucket{} : it->second);
    }
    return out;
}

}  // namespace orlith::analytics::py
