// POST /area_order: the test areas in the line's process order, as the units of the window pass them.
#include <vector>

#include "core/area_order.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/count/clickhouse.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

// Answers from ClickHouse where that serves the session, else from a statement built in three
// layers: the first record per unit and area, the rank of each area within its unit, and the
// totals per area.
nb::object get_area_order() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow bounds = TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    // An incomplete window is refused before a session is opened.
    if (!bounds.complete()) return err_answer(kParamError, start, 400);
    return guarded("get_area_order", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        // Both sources end here, so their answers have the same shape. The SQL path fills
        // position_sum but not position, which is therefore read after order_areas has run. The
        // list is taken by value because ordering changes it.
        auto answer = [&](std::vector<core::AreaPlace> areas) {
            core::order_areas(areas);
            nb::list out;
            for (const core::AreaPlace& a : areas) {
                nb::dict d;
                d["area"] = py_text(a.area);
                d["units"] = nb::int_(a.units);
                d["position"] = nb::float_(a.position);
                out.append(d);
            }
            nb::dict data;
            data["areas"] = out;
            return ok_answer("DATA_VISUAL_AREA_ORDER_SUCCESS", data, start);
        };
        if (clickhouse::serves(db))
            return answer(clickhouse::area_order(db, clickhouse::conditions(bounds, filters)));
        UnitSql sql(db);
        nb::handle m = sql.model, f = sql.func;
        // Units and areas by their exact texts, as every route tells them apart.
        nb::object sernum = sql.engine().exact(m.attr("sernum")), area = sql.text_key(m.attr("area"));
        nb::list where = window_conditions(bounds, filters);
        where.append(m.attr("sernum").attr("isnot")(nb::none()));
        where.append(m.attr("created_at").attr("isnot")(nb::none()));
        where = sql.readable(where);
        // Each unit's areas by their first record; an area's place is how many of the unit's areas came
        // before it (a tie in time goes by name, so that every unit has one path).
        nb::object firsts = sql.select(sernum.attr("label")("sernum"), area.attr("label")("area"),
                                       f.attr("min")(m.attr("created_at")).attr("label")("at"))
                                .attr("where")(sql.all_of(where))
                                .attr("group_by")(sernum, area)
                                .attr("subquery")("fa");
        nb::object c = firsts.attr("c");
        // row_number starts at 1 for each unit: first records in A at 08:00 and in B at 09:00 give
        // A place 1 and B place 2.
        nb::object place = f.attr("row_number")().attr("over")(
            "partition_by"_a = c.attr("sernum"), "order_by"_a = nb::make_tuple(c.attr("at"), c.attr("area")));
        // SQL does not allow a window function inside an aggregate, so the ranks need a subquery
        // of their own before they can be summed.
        nb::object placed = sql.select(c.attr("area").attr("label")("area"), place.attr("label")("place"))
                                .attr("subquery")("p");
        nb::object p = placed.attr("c");
        nb::object one = sql.literal_column("1");
        // The first layer holds one row per unit and area, so counting rows counts units.
        // Subtracting one turns the rank into the number of areas before it: an area ranked 2 in
        // one unit and 3 in another gets units 2 and position_sum 1 + 2 = 3.
        nb::object statement = sql.select(p.attr("area"), f.attr("count")().attr("label")("units"),
                                          f.attr("sum")(p.attr("place") - one).attr("label")("position_sum"))
                                   .attr("group_by")(p.attr("area"));
        std::vector<core::AreaPlace> areas;
        // The columns are read by position, so these indexes must follow the order of the select
        // above.
        for (nb::handle row : sql.run_grouped(statement)) {
            core::AreaPlace a;
            a.area = text_of(edge::getitem(row, 0));
            a.units = count_of(edge::getitem(row, 1));
            a.position_sum = count_of(edge::getitem(row, 2));
            areas.push_back(std::move(a));
        }
        return answer(std::move(areas));
    });
}

}  // namespace orlith::analytics::py
