// The yield classifier on native records, fed in batches and run on a worker thread, so that grouping a
// window overlaps with fetching it. Serial numbers are keyed by their UTF-8 bytes; areas come as ids.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "classifier.hpp"
#include "labels.hpp"
#include "series.hpp"

namespace orlith::analytics::core {

struct NativeRecord {
    int64_t micros;   // record time
    uint32_t area;    // area id (none and "" share one)
    uint32_t sn_off;  // serial number: bytes [sn_off, sn_off + sn_len) of the batch
    uint32_t sn_len;
    bool pass;  // result is exactly "PASS"
};

struct Batch {
    std::vector<NativeRecord> records;
    std::string bytes;
    void add(int64_t micros, uint32_t area, std::string_view sn, bool pass) {
        records.push_back(
            {micros, area, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(sn.size()), pass});
        bytes.append(sn);
    }
    size_t size() const { return records.size(); }
};

// Labels of one unit on native times; counts in order of first count.
class NativePolicy {
public:
    using Ts = int64_t;
    using Result = bool;
    using Label = uint64_t;
    static constexpr uint64_t kNone = UINT64_MAX;  // never a label: native times always have one

    explicit NativePolicy(Unit unit) : unit_(unit) {}
    bool less(int64_t a, int64_t b) const { return a < b; }
    uint64_t bucket(int64_t t) const { return key_of_micros(unit_, t); }
    bool is_none(uint64_t l) const { return l == kNone; }
    bool is_pass(bool r) const { return r; }
    bool greater(uint64_t a, uint64_t b) const { return a > b; }
    bool less_label(uint64_t a, uint64_t b) const { return a < b; }
    void count_overall(uint64_t l, bool pass) { add(overall_, at_overall_, l, pass); }
    void count_fpy(uint64_t l, bool pass) { add(fpy_, at_fpy_, l, pass); }

    using LabelCounts = std::vector<std::pair<uint64_t, Counts>>;
    const LabelCounts& overall() const { return overall_; }
    const LabelCounts& fpy() const { return fpy_; }
    Unit unit() const { return unit_; }

private:
    static void add(LabelCounts& c, std::unordered_map<uint64_t, size_t>& at, uint64_t label, bool pass);
    Unit unit_;
    LabelCounts overall_, fpy_;
    std::unordered_map<uint64_t, size_t> at_overall_, at_fpy_;
};

// Units by serial-number bytes, groups by (unit, area).
class NativeGrouper {
public:
    explicit NativeGrouper(Unit unit) : policy_(unit) {}
    void add(const Batch& batch);
    // Labels, merges and counts; the grouper is spent afterwards.
    const NativePolicy& finish();

    // What a classifier of other values takes over when native records stop fitting.
    const std::vector<std::string>& unit_keys() const { return unit_keys_; }
    Classifier<NativePolicy>& classifier() { return classifier_; }

private:
    NativePolicy policy_;
    Classifier<NativePolicy> classifier_;
    std::unordered_map<std::string_view, uint32_t> unit_ids_;
    std::deque<std::string> key_store_;  // stable storage for the views above
    std::vector<std::string> unit_keys_;
};

// Runs a grouper on its own thread. push() and finish() may wait; callers that hold an interpreter lock
// release it around them.
class Pipeline {
public:
    explicit Pipeline(NativeGrouper& grouper) : grouper_(grouper) {}
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    void push(Batch&& batch);
    // Waits until every pushed batch is grouped; rethrows a failure of the worker.
    void drain();

private:
    void run();

    NativeGrouper& grouper_;
    std::thread worker_;
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::deque<Batch> queue_;
    bool busy_ = false, stop_ = false;
    std::exception_ptr failure_;
    static constexpr size_t kDepth = 4;
};

}  // namespace orlith::analytics::core
