// The classifier's policy on values of the runtime: record times, verdicts and bucket labels.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>

#include "core/labels.hpp"
#include "py/stream/bucket_counts.hpp"

namespace orlith::analytics::py {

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

class Policy {
public:
    using Ts = Stamp;
    using Result = Verdict;
    using Label = py::Label;

    // Native labels of one unit.
    explicit Policy(core::Unit unit) : native_(true), unit_(unit) {}
    // Labels from a function of the caller's.
    explicit Policy(nb::object fn) : native_(false), fn_(std::move(fn)) {}

    bool native() const { return native_; }
    core::Unit unit() const { return unit_; }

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
    core::Unit unit_ = core::Unit::Day;
    nb::object fn_;
};

}  // namespace orlith::analytics::py
