/*
 * Answers the chart requests. Each handler notes its start time and reads its fields before the
 * guarded block, so a refused field is not turned into the 500 envelope; the session is opened and
 * queried inside it. The two trend handlers first ask the database for finished counts and, if it
 * gives none, stream the records into a Window. Either way the counts are laid on an Axis and
 * shaped by trend_data.
 */
#include "py/count/clickhouse.hpp"
#include "py/routes/routes.hpp"

#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/count/path.hpp"
#include "py/host.hpp"
#include "py/request/conditions.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/request.hpp"
#include "py/routes/answer.hpp"
#include "py/routes/axis.hpp"
#include "py/stream/bucket_labels.hpp"
#include "py/stream/query.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// The 400 answers share this key with the 500 answer of guarded, so only the status tells them
// apart.
const char* const kParamError = "DATA_VISUAL_PARAM_ERROR";

// On ClickHouse in the form its server reads right (see clickhouse_sql.hpp).
nb::list conditions_of(nb::handle db, const TimeWindow& w, const Filters& f) {
    // The conditions must suit the query that later takes them, so this test has to agree with the
    // one in count_units.
    if (clickhouse::serves(db)) return clickhouse::conditions(w, f);
    return build_filter_conditions(w.start, w.end, f.duttype, f.machine, f.area);
}

// An empty result means the database did not count, and the caller must count the records itself;
// it does not mean that there were none.
std::optional<core::CountedBuckets> count_units(nb::handle db, const nb::list& conditions, core::Unit unit,
                                                nb::handle start_time) {
    if (clickhouse::serves(db)) return clickhouse::trend_counts(db, conditions, unit, start_time);
    return count_in_database(db, conditions, unit, start_time);
}

}  // namespace

// A missing bound is accepted here: there is no complete() check, and None is passed on to the
// query.
nb::object get_options() {
    const double start = edge::wall_clock();
    const TimeWindow w = TimeWindow::read(read_body());
    // Print_trace is false, so a failure here is answered with 500 but leaves no trace on standard
    // error. The lambda may capture locals by reference because guarded runs it before returning.
    return guarded("get_options", start, false, [&](DbSession& session) {
        nb::object db = session.open();
        if (clickhouse::serves(db))
            return ok_answer("DATA_VISUAL_GET_OPTIONS_SUCCESS", clickhouse::options(db, w), start);
        // One query object serves all three columns below.
        nb::object query = options_query(db, w.start, w.end);
        nb::dict data;
        data["duttypes"] = option_values(query, "duttype");
        data["machines"] = option_values(query, "machine");
        data["areas"] = option_values(query, "area");
        return ok_answer("DATA_VISUAL_GET_OPTIONS_SUCCESS", data, start);
    });
}

nb::object get_overall_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow w = TimeWindow::read(body);
    const core::Unit unit = unit_of(field(body, "time_unit", nb::str("day")));
    const Filters f = Filters::read(body);
    // Checked after every field is read, so an oversized filter is refused even when the window is
    // incomplete.
    if (!w.complete()) return err_answer(kParamError, start, 400);
    return guarded("get_overall_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::list conditions = conditions_of(db, w, f);
        if (auto counted = count_units(db, conditions, unit, w.start)) {
            // This axis holds only labels that were counted: a day without units is absent from
            // the chart, not shown as zero.
            const Axis axis = Axis::counted(*counted);
            return ok_answer("DATA_VISUAL_OVERALL_SUCCESS",
                             trend_data("time_points", axis.labels(), axis.counts(*counted)), start);
        }
        // Labels and counts below must both come from this window, and only after it has been fed.
        Window window(unit);
        feed_window(db, conditions, window);
        const Axis axis = Axis::counted(window.result());
        nb::dict data = trend_data("time_points", axis.labels(), axis.counts(window.result()));
        return ok_answer("DATA_VISUAL_OVERALL_SUCCESS", data, start);
    });
}

nb::object get_hourly_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    // The 25 hours ending at end_time (default now); a date-only end is its midnight here.
    TimeWindow w;
    w.end = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(false));
    if (!edge::truth(w.end)) w.end = host().datetime.attr("now")();
    // Both bounds are set by now, so this handler needs no complete() check.
    w.start = w.end - host().timedelta("hours"_a = 24);
    const Filters f = Filters::read(body);
    return guarded("get_hourly_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::list conditions = conditions_of(db, w, f);
        if (auto counted = count_units(db, conditions, core::Unit::Hour, w.start)) {
            // The axis comes from the window, not from the counts, so an hour without units still
            // appears, with an empty bucket. If a label has no native key, counts raises and
            // guarded answers 500.
            const Axis axis = Axis::hours(w.start, w.end);
            return ok_answer("DATA_VISUAL_HOURLY_SUCCESS",
                             trend_data("hours", axis.labels(), axis.counts(*counted)), start);
        }
        Window window(core::Unit::Hour);
        feed_window(db, conditions, window);
        // The same hours are used as above, but here counts can fall back to label lookup, so
        // labels without native keys are accepted.
        const Axis axis = Axis::hours(w.start, w.end);
        nb::dict data = trend_data("hours", axis.labels(), axis.counts(window.result()));
        return ok_answer("DATA_VISUAL_HOURLY_SUCCESS", data, start);
    });
}

nb::object get_defect_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const TimeWindow w = TimeWindow::read(body);
    const Filters f = Filters::read(body);
    // Read and checked as a number; nothing is limited by it yet.
    nb::object limit = nb::int_(field(body, "limit", nb::int_(20)));
    if (!edge::truth(limit)) limit = nb::int_(20);
    (void)limit;
    if (!w.complete()) return err_answer(kParamError, start, 400);
    return guarded("get_defect_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        // The conditions are built inside the block, so a failure there also gets the 500
        // envelope.
        nb::dict data = defect_data(defect_table(db, conditions_of(db, w, f)));
        return ok_answer("DATA_VISUAL_DEFECT_SUCCESS", data, start);
    });
}

}  // namespace orlith::analytics::py
