/*
 * Turns the time bounds and filter texts of a request into a list of ORM conditions on the
 * TestData class, all of which a record must meet. Both bounds are inclusive. A bound that tests
 * false or a text that yields no values adds nothing, so the list can be empty.
 */
#include "api.hpp"
#include "host.hpp"

namespace orlith::py {

nb::list build_filter_conditions(nb::handle start_time, nb::handle end_time, nb::handle duttype,
                                 nb::handle machine, nb::handle area) {
    nb::handle model = host().TestData;
    nb::list conditions;
    auto compare = [&](nb::handle bound, int op) {
        if (!PyObject_IsTrue(bound.ptr())) {
            if (PyErr_Occurred()) throw nb::python_error();
            return;
        }
        nb::object column = model.attr("created_at");
        nb::object cond = nb::steal(PyObject_RichCompare(column.ptr(), bound.ptr(), op));
        if (!cond) throw nb::python_error();
        conditions.append(cond);
    };
    compare(start_time, Py_GE);
    compare(end_time, Py_LE);

    const std::pair<const char*, nb::handle> filters[] = {{"duttype", duttype}, {"machine", machine}, {"area", area}};
    for (const auto& [name, text] : filters) {
        nb::list values = split_multi_values(text);
        if (values.size() == 0) continue;
        nb::object column = model.attr(name);
        // A single value matches anywhere in the column, so A1 also finds XA12; with several
        // values the column must equal one of them.
        if (values.size() == 1)
            // The value goes into the pattern as it is: % and _ inside it stay wildcards.
            conditions.append(column.attr("like")(nb::str("%{}%").format(values[0])));
        else
            conditions.append(column.attr("in_")(values));
    }
    return conditions;
}

}  // namespace orlith::py
