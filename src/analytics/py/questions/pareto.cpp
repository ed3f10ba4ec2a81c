// POST /pareto: per area, the failing steps largest first with their shares and fail rates.
#include "core/pareto.hpp"
#include "py/count/clickhouse.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// Used when the request names no limit, and also when it sends 0.
constexpr long long kDefaultLimit = 20;

// A merged entry stands for several steps: its step_name is null and "other" holds how many were
// merged. A single step has its name and no "other" key, so a reader can tell the two apart even
// if a step is called "other".
nb::dict entry_dict(const core::ParetoEntry& e) {
    nb::dict d;
    if (e.merged > 0) {
        d["step_name"] = nb::none();
        d["other"] = nb::int_(e.merged);
    } else {
        d["step_name"] = py_text(e.step);
    }
    d["count"] = nb::int_(e.count);
    d["share"] = rate_object(e.share);
    d["cumulative_share"] = rate_object(e.cumulative_share);
    d["tested"] = nb::int_(e.tested);
    d["fail_rate"] = rate_object(e.fail_rate);
    return d;
}

// The limit is sent back as applied, after the default has replaced a 0. The area and step order
// is the one the builder returns.
nb::dict pareto_data(core::ParetoBuilder& builder, long long limit) {
    nb::list areas;
    for (const core::ParetoArea& a : builder.finish(limit)) {
        nb::list steps;
        for (const core::ParetoEntry& e : a.steps) steps.append(entry_dict(e));
        nb::dict d;
        d["area"] = py_text(a.area);
        d["failures"] = nb::int_(a.failures);
        d["steps"] = steps;
        areas.append(d);
    }
    nb::dict data;
    data["limit"] = nb::int_(limit);
    data["areas"] = areas;
    return data;
}

}  // namespace

nb::object get_pareto_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow bounds = TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    std::optional<long long> limit = int_field(body, "limit", kDefaultLimit);
    // An unreadable or negative limit is refused, while 0 means the default: "abc" and -1 give a
    // 400, 0 gives 20 and 5 stays 5. The null test has to come first, since the later ones read
    // the value.
    if (!limit || *limit < 0 || !bounds.complete()) return err_answer(kParamError, start, 400);
    if (*limit == 0) limit = kDefaultLimit;
    return guarded("get_pareto_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        if (clickhouse::serves(db)) {
            core::ParetoBuilder builder = clickhouse::pareto(db, clickhouse::conditions(bounds, filters));
            return ok_answer("DATA_VISUAL_PARETO_SUCCESS", pareto_data(builder, *limit), start);
        }
        UnitSql sql(db);
        nb::handle m = sql.model;
        nb::object area = sql.text_key(m.attr("area"));
        // Grouping by the exact text keeps step names apart that a folding collation would merge,
        // such as two that differ in case.
        nb::object step = sql.engine().exact(m.attr("step_name"));
        nb::list conditions = sql.readable(window_conditions(bounds, filters));
        // Records without a step name are left out of both counts, so they do not add to an area's
        // failures.
        conditions.append(m.attr("step_name").attr("isnot")(nb::none()));
        // The case has no else branch and yields null for other results, which count() skips.
        // Results PASS, FAIL, FAIL thus give tested 3 and failed 2 in one pass over the rows.
        nb::object failed = sql.func.attr("count")(
            sql.case_(nb::make_tuple(sql.exact_eq(m.attr("result"), "FAIL"), sql.literal_column("1"))));
        nb::object statement =
            sql.select(area.attr("label")("area"), step.attr("label")("step_name"),
                       sql.func.attr("count")().attr("label")("tested"), failed.attr("label")("failed"))
                .attr("where")(sql.all_of(conditions))
                .attr("group_by")(area, step);
        core::ParetoBuilder builder;
        // The builder is given failed (column 3) before tested (column 2), the reverse of the
        // select order; swapping them would still compile.
        for (nb::handle row : sql.run_grouped(statement))
            builder.add(text_of(edge::getitem(row, 0)), text_of(edge::getitem(row, 1)),
                        count_of(edge::getitem(row, 3)), count_of(edge::getitem(row, 2)));
        return ok_answer("DATA_VISUAL_PARETO_SUCCESS", pareto_data(builder, *limit), start);
    });
}

}  // namespace orlith::analytics::py
