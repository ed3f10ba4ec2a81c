/*
 * Takes over from a native grouper by interning its unit keys and areas, then moving in its
 * classifier with converters for times and verdicts.
 */
#include "py/stream/record_feed.hpp"

namespace orlith::analytics::py {

void RecordFeed::adopt(core::NativeGrouper& grouper, const std::vector<nb::object>& areas) {
    // Ids follow first appearance, so key n gets id n only while the table starts empty and the
    // keys are distinct.
    for (const std::string& key : grouper.unit_keys())
        units_.intern(
            edge::checked(PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), nullptr)));
    for (const nb::object& area : areas) areas_.intern(area);
    classifier_.adopt(
        std::move(grouper.classifier()),
        [](int64_t micros) {
            // No object is set, so the policy must label natively; a caller's function would be
            // handed an unset one.
            Stamp s;
            s.micros = micros;
            s.plain = true;
            return s;
        },
        [](bool pass) {
            Verdict v;
            v.known = pass ? 1 : 0;
            return v;
        });
}

}  // namespace orlith::analytics::py
