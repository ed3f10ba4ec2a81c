// A window of records on its way to per-bucket counts. With the module's own labels, records of the usual
// kinds (naive date-times of four-digit years, texts or none) are grouped natively on a worker thread while
// the caller goes on reading; the first record of another kind hands everything over to the classifier of
// runtime values, which takes any record.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/native_yield.hpp"
#include "py/stream/record_feed.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

class Window {
public:
    explicit Window(core::Unit unit);
    explicit Window(nb::object bucket_fn);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // One record; get(i) reads its field i (created_at, sernum, area, result).
    template <class Get>
    void add(Get&& get);
    // After the last record; the results below read what it leaves.
    void finish();
    const Policy& result() const { return *policy_; }

private:
    static constexpr size_t kBatch = 4096;
    template <class Get>
    bool add_native(Fields<Get>& f);
    bool native_area(nb::handle area, uint32_t& id);
    void push_batch();
    void flush_native();
    void promote();

    std::unique_ptr<Policy> policy_;
    std::unique_ptr<RecordFeed> feed_;  // the classifier of runtime values, once in use
    std::unique_ptr<core::NativeGrouper> grouper_;
    std::unique_ptr<core::Pipeline> pipeline_;
    core::Batch batch_;
    std::vector<std::string> area_texts_;                 // UTF-8 of each area id: a line has few areas
    std::unordered_map<std::string, uint32_t> area_ids_;  // used once there are many
    std::vector<nb::object> area_objects_;
};

template <class Get>
void Window::add(Get&& get) {
    Fields<std::remove_reference_t<Get>> f(get);
    if (grouper_ && add_native(f)) return;
    if (grouper_) promote();
    feed_->add(f);
}

template <class Get>
bool Window::add_native(Fields<Get>& f) {
    nb::handle at = f[0];
    if (at.is_none()) return true;  // no time: not a record of any group
    core::DateTime t;
    if (!plain_datetime(at.ptr(), t) || !core::native_year(t.year)) return false;
    nb::handle sn = f[1];
    if (sn.is_none()) return true;
    if (!PyUnicode_CheckExact(sn.ptr())) return false;
    std::string_view sn_text;
    if (!edge::try_utf8(sn, sn_text)) return false;  // a lone surrogate: the runtime's classifier takes it
    uint32_t area = 0;
    if (!native_area(f[2], area)) return false;
    nb::handle result = f[3];
    bool pass = false;
    if (!result.is_none()) {
        if (!PyUnicode_CheckExact(result.ptr())) return false;
        pass = PyUnicode_CompareWithASCIIString(result.ptr(), "PASS") == 0;
    }
    batch_.add(core::to_micros(t), area, sn_text, pass);
    if (batch_.size() >= kBatch) push_batch();
    return true;
}

}  // namespace orlith::analytics::py
