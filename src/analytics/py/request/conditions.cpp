/*
 * Builds the list of ORM conditions for a window and its filters, and joins such a list with AND.
 */
#include "py/request/conditions.hpp"

#include <utility>

#include "edge/checked.hpp"
#include "py/host.hpp"
#include "py/request/request.hpp"

namespace orlith::analytics::py {

nb::list build_filter_conditions(nb::handle start_time, nb::handle end_time, nb::handle duttype,
                                 nb::handle machine, nb::handle area) {
    nb::handle model = host().TestData;
    nb::list conditions;
    auto bound = [&](nb::handle value, int op) {
        // An empty or null bound adds no condition; a given one is inclusive, as the operators are
        // >= and <=.
        if (!edge::truth(value)) return;
        conditions.append(edge::compare_object(edge::getattr(model, "created_at"), value, op));
    };
    bound(start_time, Py_GE);
    bound(end_time, Py_LE);

    const std::pair<const char*, nb::handle> filters[] = {
        {"duttype", duttype}, {"machine", machine}, {"area", area}};
    for (const auto& [name, text] : filters) {
        nb::list values = split_multi_values(text);
        // A text without values, such as one of separators alone, does not filter.
        if (values.size() == 0) continue;
        nb::object column = edge::getattr(model, name);
        // One value "A1" becomes LIKE '%A1%' and also finds "XA12"; two values become IN and match
        // whole values.
        if (values.size() == 1)
            // The value goes into the pattern as it is: % and _ inside it stay wildcards.
            conditions.append(column.attr("like")(nb::str("%{}%").format(values[0])));
        else
            conditions.append(column.attr("in_")(values));
    }
    return conditions;
}

nb::object conjunction(nb::handle conditions) {
    return edge::call_unpacked(host().and_, conditions);
}

}  // namespace orlith::analytics::py
