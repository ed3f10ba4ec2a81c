/*
 * Tallies pass and fail counts per bucket label and turns them into Python dictionaries. Counts
 * live in one vector in order of first appearance; native keys find their entry through a flat
 * index, object labels through a Python dict. Equal labels of the two kinds therefore stay
 * separate until to_dict merges them by text. by_key gives out the native entries alone, and
 * counts_in reads a finished mapping back.
 */
#include "py/stream/bucket_counts.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

namespace {

nb::object new_counter(const core::Counts& c) {
    nb::dict d;
    d["pass"] = nb::int_(c.pass);
    d["fail"] = nb::int_(c.fail);
    return d;
}

nb::object zero_counter() {
    return new_counter({});
}

nb::object zero_factory() {
    // Allocated and never freed, so that no static destructor drops a Python reference after the
    // interpreter has shut down.
    static nb::object* f = new nb::object(nb::cpp_function(&zero_counter, nb::name("counter")));
    return *f;
}

}  // namespace

void BucketCounts::add(const Label& label, const core::Counts& counts) {
    size_t at;
    if (!label.obj.is_valid()) {
        // The index a new entry would take goes in with the key: with three entries, a new key is
        // stored as 3 and kAbsent comes back, while a known key returns its earlier index.
        const uint32_t found = native_.find_or_insert(label.key, static_cast<uint32_t>(entries_.size()));
        if (found == core::FlatIndex::kAbsent) {
            entries_.push_back(Entry{label, {}});
            at = entries_.size() - 1;
        } else {
            at = found;
        }
    } else {
        if (!objects_.is_valid()) objects_ = nb::dict();
        nb::object idx = edge::dict_get(objects_, label.obj);
        if (idx.is_valid()) {
            at = nb::cast<size_t>(idx);
        } else {
            at = entries_.size();
            // Stored before the entry is appended, so a failure here leaves the vector unchanged.
            edge::setitem(objects_, label.obj, nb::int_(at));
            entries_.push_back(Entry{label, {}});
        }
    }
    entries_[at].counts.pass += counts.pass;
    entries_[at].counts.fail += counts.fail;
}

std::unordered_map<uint64_t, core::Counts> BucketCounts::by_key() const {
    std::unordered_map<uint64_t, core::Counts> out;
    for (const Entry& e : entries_)
        if (!e.label.obj.is_valid()) out[e.label.key] = e.counts;
    return out;
}

nb::object BucketCounts::to_dict(core::Unit unit) const {
    nb::object d = edge::call(host().defaultdict, zero_factory());
    for (const Entry& e : entries_) {
        nb::object key;
        if (e.label.obj.is_valid()) {
            key = e.label.obj;
        } else {
            const std::string text = core::text_of(unit, e.label.key);
            key = nb::str(text.data(), text.size());
        }
        nb::object have = edge::dict_get(d, key);
        if (have.is_valid()) {
            // An object label equal to a native one is the same bucket.
            have["pass"] = nb::int_(nb::cast<int64_t>(have["pass"]) + e.counts.pass);
            have["fail"] = nb::int_(nb::cast<int64_t>(have["fail"]) + e.counts.fail);
            continue;
        }
        edge::checked_status(PyDict_SetItem(d.ptr(), key.ptr(), new_counter(e.counts).ptr()));
    }
    return d;
}

core::Counts counts_in(nb::handle counts_by_label, nb::handle label) {
    nb::object c = edge::dict_get(counts_by_label, label);
    if (!c.is_valid()) return {};
    return {nb::cast<int64_t>(c["pass"]), nb::cast<int64_t>(c["fail"])};
}

}  // namespace orlith::analytics::py
