/*
 * Gives host code the bucketing and yield counting as plain functions, plus two predicates over
 * records already grouped by unit and area. compute_yield_by_sn_area runs the records through a
 * Window, while the predicates walk the mappings directly and stop at the first unit that decides
 * the answer.
 */
#include "py/routes/helpers.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/stream/bucket_labels.hpp"
#include "py/stream/record_fields.hpp"
#include "py/stream/window.hpp"

namespace orlith::analytics::py {

namespace {

bool is_word(nb::handle value, const char* word) {
    return edge::equal(value, nb::str(word));
}

nb::object items(nb::handle mapping) {
    return edge::getattr(mapping, "items")();
}

// op is a rich-comparison code such as Py_EQ or Py_NE.
bool result_is(nb::handle record, const nb::str& word, int op) {
    return edge::compare(edge::getitem(record, nb::str("result")), word, op);
}

bool any_result(nb::handle records, const nb::str& word) {
    for (nb::handle record : records)
        if (result_is(record, word, Py_EQ)) return true;
    return false;
}

}  // namespace

// A falsy created_at gives None before time_unit is looked at.
nb::object bucket_time_point(nb::handle created_at, nb::handle time_unit) {
    if (!edge::truth(created_at)) return nb::none();
    return label_of_given(created_at, unit_of(time_unit));
}

nb::object bucket_hour(nb::handle created_at) {
    return label_of(created_at, core::Unit::Hour);
}

// A time_unit other than year, month or week is treated as a day. Note the argument order:
// date_format takes the value first, strftime the format first.
nb::object get_time_unit_filter(nb::handle created_at, nb::handle time_unit) {
    nb::handle func = host().func;
    if (is_word(time_unit, "year")) return func.attr("date_format")(created_at, "%Y");
    if (is_word(time_unit, "month")) return func.attr("date_format")(created_at, "%Y-%m");
    if (is_word(time_unit, "week")) return func.attr("strftime")("%Y-%W", created_at);
    return func.attr("date")(created_at);
}

nb::tuple compute_yield_by_sn_area(nb::handle records, nb::handle bucket_fn) {
    // A bucket function with a native unit is replaced by that unit; any other is handed to the
    // Window as it is.
    const std::optional<core::Unit> unit = native_unit_of(bucket_fn);
    std::unique_ptr<Window> window =
        unit ? std::make_unique<Window>(*unit) : std::make_unique<Window>(nb::borrow(bucket_fn));
    FieldReader reader;
    // The lambda refers to the local reader and the current record, so its fields can be read only
    // while both are alive.
    for (nb::handle record : records) window->add([&](int i) { return reader.get(record, i); });
    window->finish();
    const Policy& p = window->result();
    return nb::make_tuple(p.overall.to_dict(p.unit()), p.fpy.to_dict(p.unit()));
}

// True when each unit has a PASS in every area and no FAIL anywhere. If one unit passed X and Y
// and another only X, the second's set {X} differs from {X, Y} and the answer is false. An area
// with a FAIL and a later PASS still fails; an empty mapping gives true.
bool calculate_fpy(nb::handle sn_data_by_area) {
    const nb::str pass("PASS"), fail("FAIL");
    // The areas of the whole input: a unit missing one of them has not passed it.
    nb::object all_areas = edge::checked(PySet_New(nullptr));
    for (nb::handle item : items(sn_data_by_area))
        edge::getattr(all_areas, "update")(edge::getattr(edge::getitem(item, 1), "keys")());

    // The full set of areas must be known before any unit is judged, hence the second walk over
    // the same mapping.
    for (nb::handle item : items(sn_data_by_area)) {
        nb::object passed = edge::checked(PySet_New(nullptr));
        bool failed = false;
        for (nb::handle area_item : items(edge::getitem(item, 1))) {
            nb::object area = edge::getitem(area_item, 0), records = edge::getitem(area_item, 1);
            if (any_result(records, pass)) edge::checked_status(PySet_Add(passed.ptr(), area.ptr()));
            if (any_result(records, fail)) failed = true;
        }
        if (!edge::equal(passed, all_areas) || failed) return false;
    }
    return true;
}

// Only the latest record of each area counts, so a FAIL followed by a PASS passes. An area with an
// empty record list is skipped, whereas calculate_fpy treats it as not passed. An empty mapping
// gives true.
bool calculate_overall(nb::handle sn_data_by_area) {
    const nb::str pass("PASS");
    const nb::str rectime("rectime");
    for (nb::handle item : items(sn_data_by_area)) {
        for (nb::handle area_item : items(edge::getitem(item, 1))) {
            nb::object records = edge::getitem(area_item, 1);
            if (!edge::truth(records)) continue;
            // Latest by record time; among equal times the one listed first, as a stable descending sort.
            nb::object all = edge::checked(PySequence_List(records.ptr()));
            std::vector<nb::object> times;
            for (nb::handle record : all) times.push_back(edge::getitem(record, rectime));
            // The strict comparison keeps the earlier index on ties: times 9, 12, 12 end with
            // latest at 1.
            size_t latest = 0;
            for (size_t i = 1; i < times.size(); ++i)
                if (edge::compare(times[latest], times[i], Py_LT)) latest = i;
            // Anything but PASS fails here, not just FAIL.
            if (result_is(edge::getitem(all, static_cast<Py_ssize_t>(latest)), pass, Py_NE)) return false;
        }
    }
    return true;
}

}  // namespace orlith::analytics::py
