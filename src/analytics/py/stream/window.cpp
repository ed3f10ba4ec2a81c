/*
 * Carries records to bucket counts along one of two paths. On the native path batches fill up,
 * push_batch hands each full one to the pipeline, and the grouper collects them; promote moves
 * what was grouped so far into the feed. From then on a null grouper_ marks the feed as the path
 * in use, as it does from the start with a bucket function. finish ends either path.
 */
#include "py/stream/window.hpp"

namespace orlith::analytics::py {

Window::Window(core::Unit unit)
    : policy_(std::make_unique<Policy>(unit)), grouper_(std::make_unique<core::NativeGrouper>(unit)) {
    batch_.records.reserve(kBatch);
}
Window::Window(nb::object bucket_fn)
    : policy_(std::make_unique<Policy>(std::move(bucket_fn))),
      feed_(std::make_unique<RecordFeed>(*policy_)) {}

Window::~Window() {
    if (pipeline_) {
        // The worker never needs the interpreter; let other threads run while it stops.
        nb::gil_scoped_release nogil;
        pipeline_.reset();
    }
}

bool Window::native_area(nb::handle area, uint32_t& id) {
    // For none the key stays empty, so none and an empty text share one id.
    std::string_view key;
    if (!area.is_none()) {
        if (!PyUnicode_CheckExact(area.ptr())) return false;
        if (!edge::try_utf8(area, key)) return false;
    }
    // Up to 16 areas are found by a linear scan. The seventeenth distinct one fills the map, and a
    // map that is not empty sends later lookups past the scan.
    if (area_ids_.empty()) {
        for (size_t i = 0; i < area_texts_.size(); ++i)
            if (area_texts_[i] == key) {
                id = static_cast<uint32_t>(i);
                return true;
            }
        if (area_texts_.size() < 16) {
            id = static_cast<uint32_t>(area_texts_.size());
            area_texts_.emplace_back(key);
            area_objects_.push_back(area.is_none() ? nb::str("") : nb::borrow(area));
            return true;
        }
        for (size_t i = 0; i < area_texts_.size(); ++i)
            area_ids_.emplace(area_texts_[i], static_cast<uint32_t>(i));
    }
    auto [it, fresh] = area_ids_.try_emplace(std::string(key), static_cast<uint32_t>(area_objects_.size()));
    if (fresh) {
        area_texts_.emplace_back(key);
        area_objects_.push_back(area.is_none() ? nb::str("") : nb::borrow(area));
    }
    id = it->second;
    return true;
}

void Window::push_batch() {
    if (!pipeline_) pipeline_ = std::make_unique<core::Pipeline>(*grouper_);
    {
        nb::gil_scoped_release nogil;
        pipeline_->push(std::move(batch_));
    }
    batch_ = core::Batch();
    batch_.records.reserve(kBatch);
}

void Window::flush_native() {
    if (pipeline_) {
        if (batch_.size()) push_batch();
        nb::gil_scoped_release nogil;
        // Drained before anyone reads or frees the grouper, which the pipeline holds by reference.
        pipeline_->drain();
        pipeline_.reset();
    } else {
        grouper_->add(batch_);  // a small window: not worth a thread
    }
    batch_ = core::Batch();
}

// The flush comes first so that the grouper holds every earlier record when the feed adopts it.
// Area ids index area_objects_, so the list is cleared only after that.
void Window::promote() {
    flush_native();
    feed_ = std::make_unique<RecordFeed>(*policy_);
    feed_->adopt(*grouper_, area_objects_);
    grouper_.reset();
    area_ids_.clear();
    area_texts_.clear();
    area_objects_.clear();
}

void Window::finish() {
    if (!grouper_) {
        feed_->finish();
        return;
    }
    flush_native();
    const core::NativePolicy& counts = grouper_->finish();
    auto copy = [](const core::NativePolicy::LabelCounts& from, BucketCounts& to) {
        for (const auto& [key, c] : from) {
            Label l;
            l.key = key;
            l.none = false;
            to.add(l, c);
        }
    };
    copy(counts.overall(), policy_->overall);
    copy(counts.fpy(), policy_->fpy);
    grouper_.reset();
}

}  // namespace orlith::analytics::py
