// The yield classifier on values of the runtime: rows in, per-bucket unit counts out.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/labels.hpp"
#include "core/series.hpp"
#include "core/native_yield.hpp"
#include "core/yield.hpp"
#include "dt.hpp"
#include "key_table.hpp"

namespace orlith::py {

namespace nb = nanobind;

// A record time: plain naive date-times compare natively, anything else through the runtime.
struct Stamp {
    int64_t micros = 0;
    bool plain = false;
    nb::object obj;  // the original object; may be unset for a plain time when labels are native
};

// A verdict: exact texts are decided at once, other objects are asked when it matters.
struct Verdict {
    int8_t known = 0;  // 1 pass, 0 not pass, -1 ask obj
    nb::object obj;
};

// A bucket label: a native key (text made on demand) or an object of the runtime.
struct Label {
    uint64_t key = 0;
    bool none = true;
    nb::object obj;
};

// Unit counts per label, in order of first count.
class BucketCounts {
public:
    void add(const Label& label, bool pass) { add(label, pass ? series::Counts{1, 0} : series::Counts{0, 1}); }
    void add(const Label& label, const series::Counts& counts);
    bool all_native() const { return objects_.ptr() == nullptr || objects_.size() == 0; }
    // Native key -> counts (only meaningful when all_native()).
    std::unordered_map<uint64_t, series::Counts> by_key() const;
    // Label text or object -> {"pass", "fail"}, merging labels that are equal in the runtime.
    nb::object to_dict(labels::Unit unit, nb::handle zero_factory) const;

private:
    struct Entry {
        Label label;
        series::Counts counts;
    };
    std::vector<Entry> entries_;
    FlatIndex native_;
    nb::dict objects_;  // object label -> entry index
};

class Policy {
public:
    using Ts = Stamp;
    using Result = Verdict;
    using Label = py::Label;

    // Native labels of one unit.
    explicit Policy(labels::Unit unit) : native_(true), unit_(unit) {}
    // Labels from a function of the caller's.
    explicit Policy(nb::object fn) : native_(false), fn_(std::move(fn)) {}

    bool native() const { return native_; }
    labels::Unit unit() const { return unit_; }

    bool less(const Stamp& a, const Stamp& b);
    Label bucket(const Stamp& at);
    bool is_none(const Label& l) const { return l.none; }
    bool is_pass(const Verdict& v);
    bool greater(const Label& a, const Label& b) { return compare(a, b, Py_GT); }
    bool less_label(const Label& a, const Label& b) { return compare(a, b, Py_LT); }
    void count_overall(const Label& l, bool pass) { overall.add(l, pass); }
    void count_fpy(const Label& l, bool pass) { fpy.add(l, pass); }

    nb::object time_object(const Stamp& s) const;
    nb::object label_object(const Label& l) const;

    BucketCounts overall, fpy;

private:
    bool compare(const Label& a, const Label& b, int op);

    bool native_;
    labels::Unit unit_ = labels::Unit::Day;
    nb::object fn_;
};

// The four fields of one record (created_at, sernum, area, result), each read once, when first asked for.
template <class Get>
class Fields {
public:
    explicit Fields(Get& get) : get_(get) {}
    nb::handle operator[](int i) {
        if (!v_[i].is_valid()) v_[i] = get_(i);
        return v_[i];
    }
    nb::object take(int i) {
        (*this)[i];
        return std::move(v_[i]);
    }

private:
    Get& get_;
    nb::object v_[4];
};

// Feeds records to the classifier in the order they come.
class RecordFeed {
public:
    explicit RecordFeed(Policy& policy) : policy_(policy) {}
    template <class Get>
    void add(Fields<Get>& f);
    void finish() { classifier_.finish(policy_); }
    // Continues where a native grouper stopped: the same unit and area ids, the same groups.
    void adopt(yield::NativeGrouper& grouper, const std::vector<nb::object>& areas);

private:
    Policy& policy_;
    yield::Classifier<Policy> classifier_;
    KeyTable units_, areas_;
    nb::str empty_area_{""};
};

template <class Get>
void RecordFeed::add(Fields<Get>& f) {
    nb::object created_at = f.take(0);
    const int given = PyObject_IsTrue(created_at.ptr());
    if (given < 0) throw nb::python_error();
    if (!given) return;
    nb::object sernum = f.take(1);
    if (sernum.is_none()) return;
    nb::object area = f.take(2);
    nb::object result = f.take(3);

    Stamp at;
    civil::DateTime t;
    if (plain_datetime(created_at.ptr(), t)) {
        at.plain = true;
        at.micros = civil::to_micros(t);
        if (!policy_.native() || !labels::native_year(t.year)) at.obj = std::move(created_at);
    } else {
        at.obj = std::move(created_at);
    }

    Verdict v;
    if (result.is_none()) {
        v.known = 0;
    } else if (PyUnicode_CheckExact(result.ptr())) {
        v.known = PyUnicode_CompareWithASCIIString(result.ptr(), "PASS") == 0;
    } else {
        v.known = -1;
        v.obj = std::move(result);
    }

    const uint32_t unit = units_.intern(sernum);
    const uint32_t area_id = areas_.intern(area.is_none() ? nb::handle(empty_area_) : nb::handle(area));
    classifier_.add(policy_, unit, area_id, std::move(at), std::move(v));
}

// A window of records on its way to per-bucket counts. With the module's own labels, records of the usual
// kinds (naive date-times of four-digit years, texts or none) are grouped natively on a worker thread while
// the caller goes on reading; the first record of another kind hands everything over to the classifier of
// runtime values, which takes any record.
class Window {
public:
    explicit Window(labels::Unit unit);
    explicit Window(nb::object bucket_fn);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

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

    labels::Unit unit_;
    std::unique_ptr<Policy> policy_;
    std::unique_ptr<RecordFeed> feed_;  // the classifier of runtime values, once in use
    std::unique_ptr<yield::NativeGrouper> grouper_;
    std::unique_ptr<yield::Pipeline> pipeline_;
    yield::Batch batch_;
    std::vector<std::string> area_texts_;  // UTF-8 of each area id: a line has few areas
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
    civil::DateTime t;
    if (!plain_datetime(at.ptr(), t) || !labels::native_year(t.year)) return false;
    nb::handle sn = f[1];
    if (sn.is_none()) return true;
    if (!PyUnicode_CheckExact(sn.ptr())) return false;
    Py_ssize_t sn_len = 0;
    const char* sn_text = PyUnicode_AsUTF8AndSize(sn.ptr(), &sn_len);
    if (!sn_text) {
        PyErr_Clear();  // not encodable (a lone surrogate): the runtime's classifier takes it
        return false;
    }
    uint32_t area = 0;
    if (!native_area(f[2], area)) return false;
    nb::handle result = f[3];
    bool pass = false;
    if (!result.is_none()) {
        if (!PyUnicode_CheckExact(result.ptr())) return false;
        pass = PyUnicode_CompareWithASCIIString(result.ptr(), "PASS") == 0;
    }
    batch_.add(civil::to_micros(t), area, std::string_view(sn_text, static_cast<size_t>(sn_len)), pass);
    if (batch_.size() >= kBatch) push_batch();
    return true;
}

// The unit of the module's own labelling functions (also bound with functools.partial); none for others.
std::optional<labels::Unit> native_unit_of(nb::handle bucket_fn);

// Labels in ascending order with their counts, as the overall trend lists them.
struct Axis {
    nb::list labels;
    std::vector<series::Bucket> buckets;
};
Axis sorted_axis(const Policy& p);
// Counts at the labels of a fixed axis; keys are the labels' native keys, or empty when some label has none.
std::vector<series::Bucket> counts_at(const Policy& p, const std::vector<uint64_t>& keys, const nb::list& texts);

// Python lists of a trend, keyed as the answer needs them.
nb::dict trend_dict(const char* axis_key, nb::handle axis, const series::Trend& t);

}  // namespace orlith::py
