// POST /records: one unit's records in the window and the filters, in time order, paged.
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/questions/exact_text.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_fields.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"

namespace orlith::analytics::py {

namespace {

constexpr long long kDefaultLimit = 200, kMaxLimit = 1000;

}  // namespace

// Runs two queries over the same conditions: one counts the unit's records, the other fetches the
// requested page. The total therefore does not depend on limit or offset.
nb::object get_unit_records() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow bounds = TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    nb::object sernum = read_sernum(body);
    std::optional<long long> limit = int_field(body, "limit", kDefaultLimit);
    const std::optional<long long> offset = int_field(body, "offset", 0);
    // The null tests stand before the reads of the values they guard. An offset has no upper bound
    // here, as one past the end simply gives an empty page.
    if (!bounds.complete() || sernum.is_none() || !limit || *limit < 0 || !offset || *offset < 0)
        return err_answer(kParamError, start, 400);
    if (*limit == 0) limit = kDefaultLimit;
    // Larger limits are cut down, not refused: 5000 becomes 1000, and the answer reports 1000 so
    // that a client can step its offset correctly.
    if (*limit > kMaxLimit) limit = kMaxLimit;

    return guarded("get_unit_records", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        UnitSql sql(db);
        // Keeps a reference to sql, which must outlive it.
        ExactText exact(sql);
        nb::handle m = sql.model;
        nb::list conditions = window_conditions(bounds, filters);
        conditions.append(exact.eq(m.attr("sernum"), sernum));
        nb::object where = sql.all_of(sql.readable(conditions));
        nb::object total = db.attr("execute")(sql.select(sql.func.attr("count")()).attr("where")(where));
        const int64_t count = count_of(total.attr("scalar_one")());

        // The order matters: rows are read by position below, with id at 0 and created_at at 6. A
        // new column has to go between these two, and the index of created_at must move with it.
        const char* const columns[] = {"id",        "area",   "machine",   "duttype",
                                       "step_name", "result", "created_at"};
        nb::list selected;
        for (const char* name : columns) selected.append(m.attr(name));
        // The id settles ties in time. Without it, records of the same moment could change places
        // between two requests and be repeated or lost across pages.
        nb::object page = edge::call_unpacked(sql.select, selected)
                              .attr("where")(where)
                              .attr("order_by")(m.attr("created_at"), m.attr("id"))
                              .attr("limit")(*limit)
                              .attr("offset")(*offset);
        nb::list records;
        // An offset at or past the end skips the page query: with 250 records and offset 400 the
        // list is empty and total still says 250.
        if (*offset < count) {
            for (nb::handle row : sql.run(page)) {
                nb::dict r;
                r["id"] = edge::getitem(row, 0);
                // Covers positions 1 to 5; id keeps its own type and created_at needs its null
                // test, so both are handled apart.
                for (size_t i = 1; i < std::size(columns) - 1; ++i)
                    r[columns[i]] = text_value(edge::getitem(row, i));
                nb::object at = edge::getitem(row, 6);
                r["created_at"] = at.is_none() ? nb::none() : edge::str(at);
                records.append(r);
            }
        }
        nb::dict data;
        data["sernum"] = sernum;
        data["total"] = nb::int_(count);
        data["offset"] = nb::int_(*offset);
        data["limit"] = nb::int_(*limit);
        data["records"] = records;
        return ok_answer("DATA_VISUAL_RECORDS_SUCCESS", data, start);
    });
}

}  // namespace orlith::analytics::py
