/*
 * Groups batches of native records on a worker thread and counts the units per label. push queues
 * a batch, run takes it out and hands it to the grouper, and drain waits until nothing is queued
 * or in progress. One mutex and one condition variable guard the queue and the flags. The grouper
 * itself is used without the lock, so drain must return before another thread touches it.
 */
#include "native_yield.hpp"

namespace orlith::analytics::core {

void NativePolicy::add(LabelCounts& c, std::unordered_map<uint64_t, size_t>& at, uint64_t label, bool pass) {
    // The size before insertion is the index a new label will get in the list.
    auto [it, fresh] = at.try_emplace(label, c.size());
    if (fresh) c.push_back({label, {}});
    Counts& n = c[it->second].second;
    (pass ? n.pass : n.fail) += 1;
}

void NativeGrouper::add(const Batch& batch) {
    for (const NativeRecord& r : batch.records) {
        std::string_view sn(batch.bytes.data() + r.sn_off, r.sn_len);
        auto it = unit_ids_.find(sn);
        uint32_t unit;
        if (it == unit_ids_.end()) {
            unit = static_cast<uint32_t>(unit_keys_.size());
            unit_keys_.emplace_back(sn);
            // The map's key must view this copy, since `sn` points into the batch; a deque does
            // not move its elements when it grows at the end.
            const std::string& kept = key_store_.emplace_back(sn);
            unit_ids_.emplace(std::string_view(kept), unit);
        } else {
            unit = it->second;
        }
        int64_t at = r.micros;
        bool pass = r.pass;
        classifier_.add(policy_, unit, r.area, std::move(at), std::move(pass));
    }
}

const NativePolicy& NativeGrouper::finish() {
    classifier_.finish(policy_);
    return policy_;
}

Pipeline::~Pipeline() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Stopping takes precedence over queued batches, so those not yet started are dropped
        // unless drain ran first.
        stop_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

void Pipeline::push(Batch&& batch) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    // At most kDepth batches wait, which holds back a fast producer; a failure also ends the wait,
    // as no worker would empty the queue any more.
    changed_.wait(lock, [&] { return queue_.size() < kDepth || failure_; });
    if (failure_) std::rethrow_exception(failure_);
    queue_.push_back(std::move(batch));
    changed_.notify_all();
}

void Pipeline::drain() {
    std::unique_lock<std::mutex> lock(mu_);
    // A batch being grouped has already left the queue, so an empty queue alone does not mean the
    // work is done.
    changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
    if (failure_) std::rethrow_exception(failure_);
}

void Pipeline::run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        changed_.wait(lock, [&] { return !queue_.empty() || stop_; });
        if (stop_) return;
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        changed_.notify_all();
        // Grouping runs unlocked so that push can queue more meanwhile.
        lock.unlock();
        try {
            grouper_.add(batch);
        } catch (...) {
            lock.lock();
            // Stays set, so later calls to push and drain rethrow it; the ended thread is still
            // joinable, so push starts no second one.
            failure_ = std::current_exception();
            busy_ = false;
            changed_.notify_all();
            return;
        }
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace orlith::analytics::core
