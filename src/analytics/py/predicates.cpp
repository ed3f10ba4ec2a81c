// The two stand-alone pass predicates over {sernum: {area: [record mapping, ...]}}.
#include "api.hpp"

namespace orlith::py {

namespace {

// The operator decides the question: Py_EQ asks whether the result is the word, Py_NE whether it
// is anything else. A record without a result raises, it does not count as a mismatch.
bool result_is(nb::handle record, const nb::str& word, int op) {
    nb::object result = record["result"];
    const int r = PyObject_RichCompareBool(result.ptr(), word.ptr(), op);
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::object items(nb::handle mapping) { return mapping.attr("items")(); }

// False for an empty list, so an area without records counts as neither passed nor failed.
bool any_result(nb::handle records, const nb::str& word) {
    for (nb::handle record : records)
        if (result_is(record, word, Py_EQ)) return true;
    return false;
}

}  // namespace

// True when each unit has a PASS in every area seen anywhere in the input and no FAIL at all. With
// unit 1 passing A and B and unit 2 passing A alone, unit 2's set {A} differs from {A, B} and the
// answer is false. An empty input gives true.
bool calculate_fpy(nb::handle sn_data_by_area) {
    const nb::str pass("PASS"), fail("FAIL");
    // The areas of the whole input: a unit missing one of them has not passed it.
    nb::object all_areas = nb::steal(PySet_New(nullptr));
    if (!all_areas) throw nb::python_error();
    for (nb::handle item : items(sn_data_by_area)) all_areas.attr("update")(item[1].attr("keys")());

    for (nb::handle item : items(sn_data_by_area)) {
        nb::object passed = nb::steal(PySet_New(nullptr));
        if (!passed) throw nb::python_error();
        bool failed = false;
        for (nb::handle area_item : items(item[1])) {
            nb::object area = area_item[0], records = area_item[1];
            if (any_result(records, pass) && PySet_Add(passed.ptr(), area.ptr()) < 0) throw nb::python_error();
            // An area holding both a PASS and a FAIL still enters the passed set, so the failure
            // needs its own flag.
            if (any_result(records, fail)) failed = true;
        }
        // The passed set is drawn from the same areas, so equality means that none is missing.
        const int same = PyObject_RichCompareBool(passed.ptr(), all_areas.ptr(), Py_EQ);
        if (same < 0) throw nb::python_error();
        if (!same || failed) return false;
    }
    return true;
}

bool calculate_overall(nb::handle sn_data_by_area) {
    const nb::str pass("PASS");
    const nb::str rectime("rectime");
    for (nb::handle item : items(sn_data_by_area)) {
        for (nb::handle area_item : items(item[1])) {
            nb::object records = area_item[1];
            const int any = PyObject_IsTrue(records.ptr());
            if (any < 0) throw nb::python_error();
            // An area with no records is skipped and cannot fail the unit.
            if (!any) continue;
            // Latest by record time; among equal times the one listed first, as a stable descending sort.
            nb::list all = nb::steal<nb::list>(PySequence_List(records.ptr()));
            std::vector<nb::object> times;
            for (nb::handle record : all) times.push_back(record[rectime]);
            size_t latest = 0;
            for (size_t i = 1; i < times.size(); ++i) {
                // The strict comparison keeps the earlier index on a tie: for 10:00, 12:00, 12:00
                // the index moves from 0 to 1 and stays there.
                const int later = PyObject_RichCompareBool(times[latest].ptr(), times[i].ptr(), Py_LT);
                if (later < 0) throw nb::python_error();
                if (later) latest = i;
            }
            if (result_is(all[latest], pass, Py_NE)) return false;
        }
    }
    return true;
}

}  // namespace orlith::py
