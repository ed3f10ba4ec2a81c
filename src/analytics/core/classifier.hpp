// Per-unit yield classification.
//
// Records are grouped by (unit, area). Of each group only the first record (earliest time, the earlier one
// among equal times) and the last (latest time, the later one among equal times) matter, which is what a
// stable sort by time would put at its ends; one pass keeps both, so memory grows with the groups.
// A unit passes when every one of its groups passes (first record for first pass, last record overall);
// it is counted in the earliest first-pass bucket and the latest overall bucket of its groups.
//
// The policy P supplies the value types and their operations, so the same rules run on native values and on
// values of the host runtime:
//   Ts, Result, Label                       (movable)
//   bool less(const Ts&, const Ts&)          strict order of times
//   Label bucket(const Ts&)                  label of a time (may be "none")
//   bool is_none(const Label&)
//   bool is_pass(const Result&)
//   bool greater(const Label& a, const Label& b), bool less_label(const Label& a, const Label& b)
//   void count_overall(const Label&, bool pass), void count_fpy(const Label&, bool pass)
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flat_index.hpp"

namespace orlith::analytics::core {

template <class P>
class Classifier {
public:
    using Ts = typename P::Ts;
    using Result = typename P::Result;
    using Label = typename P::Label;

    // unit: dense id in order of the unit's first appearance; area: dense id (none and "" share one).
    void add(P& p, uint32_t unit, uint32_t area, Ts&& at, Result&& result) {
        const uint64_t key = (static_cast<uint64_t>(unit) << 32) | area;
        const uint32_t fresh = static_cast<uint32_t>(groups_.size());
        const uint32_t found = index_.find_or_insert(key, fresh);
        if (found == FlatIndex::kAbsent) {
            if (unit >= units_) units_ = unit + 1;
            groups_.push_back(Group{at, std::move(at), result, std::move(result), unit});
            return;
        }
        Group& g = groups_[found];
        if (p.less(at, g.first_at)) {
            g.first_at = at;
            g.first_result = result;
        }
        if (!p.less(at, g.last_at)) {
            g.last_at = std::move(at);
            g.last_result = std::move(result);
        }
    }

    // Takes over the groups of a classifier of other value types, in their order.
    template <class Q, class ConvTs, class ConvResult>
    void adopt(Classifier<Q>&& other, ConvTs&& conv_ts, ConvResult&& conv_result) {
        index_ = std::move(other.index_);
        units_ = other.units_;
        groups_.clear();
        groups_.reserve(other.groups_.size());
        for (auto& g : other.groups_)
            groups_.push_back(Group{conv_ts(g.first_at), conv_ts(g.last_at), conv_result(g.first_result),
                                    conv_result(g.last_result), g.unit});
        other.groups_.clear();
    }

    // Labels every group (first, then last, group by group in order of first appearance), merges the
    // verdicts per unit and hands the counts to the policy: all overall counts, then all first-pass counts.
    void finish(P& p) {
        std::vector<UnitState> units(units_);
        for (Group& g : groups_) {
            Label fpy_bucket = p.bucket(g.first_at);
            Label overall_bucket = p.bucket(g.last_at);
            const bool fpy_pass = p.is_pass(g.first_result);
            const bool overall_pass = p.is_pass(g.last_result);
            UnitState& u = units[g.unit];
            if (!u.seen) {
                u.seen = true;
                u.overall_pass = overall_pass;
                u.overall_bucket = std::move(overall_bucket);
                u.fpy_pass = fpy_pass;
                u.fpy_bucket = std::move(fpy_bucket);
                continue;
            }
            u.overall_pass = u.overall_pass && overall_pass;
            if (!p.is_none(overall_bucket) &&
                (p.is_none(u.overall_bucket) || p.greater(overall_bucket, u.overall_bucket)))
                u.overall_bucket = std::move(overall_bucket);
            u.fpy_pass = u.fpy_pass && fpy_pass;
            if (!p.is_none(fpy_bucket) && (p.is_none(u.fpy_bucket) || p.less_label(fpy_bucket, u.fpy_bucket)))
                u.fpy_bucket = std::move(fpy_bucket);
        }
        groups_.clear();
        groups_.shrink_to_fit();
        for (const UnitState& u : units)
            if (u.seen && !p.is_none(u.overall_bucket)) p.count_overall(u.overall_bucket, u.overall_pass);
        for (const UnitState& u : units)
            if (u.seen && !p.is_none(u.fpy_bucket)) p.count_fpy(u.fpy_bucket, u.fpy_pass);
    }

private:
    template <class>
    friend class Classifier;

    struct Group {
        Ts first_at, last_at;
        Result first_result, last_result;
        uint32_t unit;
    };
    struct UnitState {
        bool seen = false, overall_pass = false, fpy_pass = false;
        Label overall_bucket{}, fpy_bucket{};
    };

    FlatIndex index_;
    std::vector<Group> groups_;
    uint32_t units_ = 0;
};

}  // namespace orlith::analytics::core
