/*
 * Orders times, assigns them bucket labels and judges verdicts, natively where the values allow it
 * and through Python objects otherwise. bucket chooses the form of a label, and compare follows
 * the forms it finds. time_object and label_object build an object for a native value only when
 * one is asked for.
 */
#include "py/stream/policy.hpp"

#include "edge/checked.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/stream/bucket_labels.hpp"

namespace orlith::analytics::py {

nb::object Policy::time_object(const Stamp& s) const {
    if (s.obj.is_valid()) return s.obj;
    return make_datetime(core::from_micros(s.micros));
}

nb::object Policy::label_object(const Label& l) const {
    if (l.obj.is_valid()) return l.obj;
    const std::string text = core::text_of(unit_, l.key);
    return nb::str(text.data(), text.size());
}

bool Policy::less(const Stamp& a, const Stamp& b) {
    // One side that is not plain is enough to send both through Python.
    if (a.plain && b.plain) return a.micros < b.micros;
    return edge::compare(time_object(a), time_object(b), Py_LT);
}

Label Policy::bucket(const Stamp& at) {
    Label l;
    // Under a native policy, RecordFeed keeps the object when a time is not plain or its year is
    // outside the native range; such times go to label_of instead.
    if (native_ && !at.obj.is_valid()) {
        l.key = core::key_of_micros(unit_, at.micros);
        l.none = false;
        return l;
    }
    l.obj = native_ ? label_of(at.obj, unit_) : edge::call(fn_, at.obj);
    l.none = l.obj.is_none();
    return l;
}

bool Policy::is_pass(const Verdict& v) {
    if (v.known >= 0) return v.known == 1;
    return edge::equal(v.obj, nb::str("PASS"));
}

bool Policy::compare(const Label& a, const Label& b, int op) {
    if (!a.obj.is_valid() && !b.obj.is_valid()) {
        switch (op) {
            case Py_GT:
                return a.key > b.key;
            case Py_LT:
                return a.key < b.key;
        }
    }
    return edge::compare(label_object(a), label_object(b), op);
}

}  // namespace orlith::analytics::py
