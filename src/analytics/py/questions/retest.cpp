// POST /retest: per FPY bucket of /overall, how its units that failed first pass ended, and the retests.
#include "py/count/clickhouse.hpp"
#include "core/retest.hpp"
#include "core/rates.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/count/statement.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"
#include "py/stream/bucket_labels.hpp"

namespace orlith::analytics::py {

namespace {

// The units counted per (first day, first-pass verdict, final verdict, retested): a few hundred rows for a
// month. Every label of a unit follows from its first day.
bool tally_by_day(const UnitSql& sql, const nb::list& conditions, core::Unit unit, core::RetestTally& tally) {
    // Lets the database group the units by day and verdicts, then turns the days into labels of
    // the wanted unit here. Returns false when a day cannot be read, and the caller must then
    // count another way.
    UnitRowsQuery q;
    q.conditions = conditions;
    q.cut = TimeCut::Day;
    nb::object c = sql.unit_rows(q).attr("subquery")("u").attr("c");
    nb::object keys[4] = {c.attr("lo"), c.attr("fpy_bad"), c.attr("bad"), c.attr("retested")};
    nb::object counted = sql.select(keys[0], keys[1], keys[2], keys[3], sql.func.attr("count")())
                             .attr("group_by")(keys[0], keys[1], keys[2], keys[3]);
    nb::object rows = sql.run_grouped(counted);
    // Rows go into a local tally that replaces the caller's at the very end. After an early false
    // the caller's tally is untouched, so the per-unit fallback, which adds to it, counts no unit
    // twice.
    core::RetestTally out;
    for (nb::handle row : rows) {
        const std::optional<core::DateTime> day = bucket_time(edge::getitem(row, 0), false);
        if (!day) return false;
        // The first two flags say "bad" in SQL but "ok" in the tally, hence the negations. A row
        // (day, 1, 0, 1, 12) adds 12 units that failed first pass, passed in the end and were
        // retested. With months as the unit, rows of 3 May and 20 May add to the same bucket.
        out.add(core::text_of(unit, core::key_of(unit, *day)), !edge::truth(edge::getitem(row, 1)),
                !edge::truth(edge::getitem(row, 2)), edge::truth(edge::getitem(row, 3)),
                count_of(edge::getitem(row, 4)));
    }
    tally = std::move(out);
    return true;
}

// One row per unit, labelled here: for windows whose days the statement cannot cut (years before 1000).
void tally_by_unit(const UnitSql& sql, const nb::list& conditions, core::Unit unit,
                   core::RetestTally& tally) {
    // Per unit: sernum, fpy_at, fpy_ok, ok, retested.
    for (nb::handle row : sql.run_grouped(sql.unit_verdicts(conditions, nb::handle())))
        tally.add(label_text(edge::getitem(row, 1), unit), edge::truth(edge::getitem(row, 2)),
                  edge::truth(edge::getitem(row, 3)), edge::truth(edge::getitem(row, 4)));
}

// Builds parallel lists: position i belongs to the same bucket in all of them, so each pass of the
// loop must append to every list.
nb::dict retest_data(const core::RetestTally& tally) {
    nb::list labels_out, total, recovered, still_failing, regressed, retested, rate;
    for (const auto& [label, c] : tally.buckets()) {
        labels_out.append(py_text(label));
        total.append(nb::int_(c.total));
        recovered.append(nb::int_(c.recovered));
        still_failing.append(nb::int_(c.still_failing));
        regressed.append(nb::int_(c.regressed));
        retested.append(nb::int_(c.retested));
        // The rate is taken over the bucket's total, not over the units that failed first pass;
        // where there is no rate, rate_object puts 0.
        rate.append(rate_object(core::percent(c.retested, c.total)));
    }
    nb::dict data;
    data["time_points"] = labels_out;
    data["total_count"] = total;
    data["recovered_count"] = recovered;
    data["still_failing_count"] = still_failing;
    data["regressed_count"] = regressed;
    data["retested_count"] = retested;
    data["retest_rate"] = rate;
    return data;
}

}  // namespace

nb::object get_retest_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow bounds = TimeWindow::read(body);
    // A request without time_unit is counted by day.
    const core::Unit unit = unit_of(field(body, "time_unit", nb::str("day")));
    const Filters filters = Filters::read(body);
    if (!bounds.complete()) return err_answer(kParamError, start, 400);
    return guarded("get_retest_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        // ClickHouse returns a finished tally, so neither of the two SQL ways below is needed for
        // it.
        if (clickhouse::serves(db))
            return ok_answer(
                "DATA_VISUAL_RETEST_SUCCESS",
                retest_data(clickhouse::retest(db, clickhouse::conditions(bounds, filters), unit)), start);
        UnitSql sql(db);
        nb::list conditions = window_conditions(bounds, filters);
        core::RetestTally tally;
        core::DateTime first;
        // The order of the tests matters: plain_datetime fills first before its year is read, and
        // the day query runs after both have passed. If any of the three fails, the units are
        // fetched one row each, which gives the same kind of tally at the cost of more rows.
        if (!plain_datetime(bounds.start.ptr(), first) || !core::native_year(first.year) ||
            !tally_by_day(sql, conditions, unit, tally))
            tally_by_unit(sql, conditions, unit, tally);
        return ok_answer("DATA_VISUAL_RETEST_SUCCESS", retest_data(tally), start);
    });
}

}  // namespace orlith::analytics::py
