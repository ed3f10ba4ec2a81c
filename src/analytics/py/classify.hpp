// The yield classifier on values of the runtime: rows in, per-bucket unit counts out.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/labels.hpp"
#include "core/series.hpp"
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
    void add(const Label& label, bool pass);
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

// Feeds records to the classifier in the order they come.
class RecordFeed {
public:
    explicit RecordFeed(Policy& policy) : policy_(policy) {}
    // Fields in the order they are read: created_at, sernum, area, result.
    template <class Get>
    void add(Get&& get);
    void finish() { classifier_.finish(policy_); }

private:
    Policy& policy_;
    yield::Classifier<Policy> classifier_;
    KeyTable units_, areas_;
    nb::str empty_area_{""};
};

template <class Get>
void RecordFeed::add(Get&& get) {
    nb::object created_at = get(0);
    const int given = PyObject_IsTrue(created_at.ptr());
    if (given < 0) throw nb::python_error();
    if (!given) return;
    nb::object sernum = get(1);
    if (sernum.is_none()) return;
    nb::object area = get(2);
    nb::object result = get(3);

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

// The labelling a bucket function stands for: native for the module's own functions.
Policy policy_for(nb::handle bucket_fn);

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
