// Records of any kind fed to the classifier on values of the runtime.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "core/classifier.hpp"
#include "core/native_yield.hpp"
#include "edge/checked.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/stream/key_table.hpp"
#include "py/stream/policy.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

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
    void adopt(core::NativeGrouper& grouper, const std::vector<nb::object>& areas);

private:
    Policy& policy_;
    core::Classifier<Policy> classifier_;
    KeyTable units_, areas_;
    nb::str empty_area_{""};
};

template <class Get>
void RecordFeed::add(Fields<Get>& f) {
    nb::object created_at = f.take(0);
    if (!edge::truth(created_at)) return;
    nb::object sernum = f.take(1);
    if (sernum.is_none()) return;
    nb::object area = f.take(2);
    nb::object result = f.take(3);

    Stamp at;
    core::DateTime t;
    if (plain_datetime(created_at.ptr(), t)) {
        at.plain = true;
        at.micros = core::to_micros(t);
        if (!policy_.native() || !core::native_year(t.year)) at.obj = std::move(created_at);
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

}  // namespace orlith::analytics::py
