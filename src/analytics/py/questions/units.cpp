// POST /units: the units that /overall or /hourly counts in one bucket with one verdict, with their groups.
#include <map>
#include <vector>

#include "core/bucket_span.hpp"
#include "core/unit_page.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/count/clickhouse.hpp"
#include "py/host.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/unit_details.hpp"
#include "py/questions/unit_set.hpp"
#include "py/questions/unit_sql.hpp"
#include "py/questions/values.hpp"
#include "py/request/datetime_fields.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"
#include "py/stream/bucket_labels.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// A limit of 0 becomes 50 and one above 500 becomes 500, so 700 gives 500; a negative limit is
// refused before either rule applies.
constexpr long long kDefaultLimit = 50, kMaxLimit = 500;

// Compared as texts of the runtime, so any value (a number, a lone surrogate) is just no match.
bool is_word(nb::handle v, const char* word) {
    return nb::isinstance<nb::str>(v) && edge::equal(v, nb::str(word));
}

// "hour" is settled here, before any other value goes to unit_of() to be judged.
core::Unit units_unit(nb::handle time_unit) {
    if (is_word(time_unit, "hour")) return core::Unit::Hour;
    return unit_of(time_unit);
}

// Day leaves the switch to reach the final return, which also gives "day" for a value that no case
// lists.
const char* unit_word(core::Unit unit) {
    switch (unit) {
        case core::Unit::Year:
            return "year";
        case core::Unit::Month:
            return "month";
        case core::Unit::Week:
            return "week";
        case core::Unit::Hour:
            return "hour";
        case core::Unit::Day:
            break;
    }
    return "day";
}

// What the answer shows of one (unit, area) group.
struct Group {
    // The whole group_ends() row, read by column position when the answer is built; it is unset
    // until that row arrives.
    nb::object row;
    std::vector<std::string> failing_steps;
};

// A null time stays none, since turning it into a string would put the text "None" in the answer.
nb::object time_text(nb::handle at) {
    return at.is_none() ? nb::none() : edge::str(at);
}

}  // namespace

// Checks the request, then takes one of two ways to the same answer. ClickHouse sessions get one
// UnitQuery that returns the finished page. Other databases list the matching units through
// UnitSet, sort and cut the page here, and then query the groups, failing steps and details of
// that page's units alone.
nb::object get_units_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const core::Unit unit = units_unit(field(body, "time_unit", nb::str("day")));
    const TimeWindow bounds = unit == core::Unit::Hour ? hourly_window(body) : TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    nb::object label = field(body, "label", nb::none());
    // Stays empty when the label is absent, is not a text or cannot be encoded; the check of
    // bucket_ok tells an absent label from an unusable one.
    std::optional<core::BucketSpan> span;
    if (nb::isinstance<nb::str>(label)) {
        // A text the runtime cannot encode is no label either.
        try {
            span = core::span_of_label(unit, edge::utf8(label));
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_UnicodeError)) throw;
        }
    }
    nb::object verdict_field = field(body, "verdict", nb::none());
    const std::optional<Verdict> verdict = verdict_of(verdict_field);
    const std::optional<UnitSelectors> selectors = read_unit_selectors(body);
    const std::optional<core::UnitOrder> order = read_unit_order(body);
    std::optional<long long> limit = int_field(body, "limit", kDefaultLimit);
    const std::optional<long long> offset = int_field(body, "offset", 0);
    // A selector defines the set by itself; a bucket needs the verdict (or the retest outcome) that says
    // which of a unit's times places it.
    const bool selects = selectors && selectors->any();
    // With a span, a step selector alone is not enough: it does not say whether the first or the
    // last record places the unit. Without one, a selector must be given and the label must be
    // absent, so a label that gave no span is refused instead of ignored.
    const bool bucket_ok = span ? verdict || (selectors && selectors->retest) : selects && label.is_none();
    // A verdict that was sent but not understood is refused even beside a selector; only a missing
    // or null one may be left to the selector.
    const bool verdict_ok = verdict || (selects && verdict_field.is_none());
    // Past this check the optionals for selectors, order, limit and offset hold values, which the
    // code below relies on when it dereferences them. Span and verdict may still be empty.
    if (!bounds.complete() || !selectors || !order || !bucket_ok || !verdict_ok || !limit || *limit < 0 ||
        !offset || *offset < 0)
        return err_answer(kParamError, start, 400);
    if (*limit == 0) limit = kDefaultLimit;
    if (*limit > kMaxLimit) limit = kMaxLimit;

    return guarded("get_units_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        // Both database paths answer through this. Label and verdict go back as they were sent,
        // while the limit is the one applied, so a request for 0 reads 50.
        auto answer = [&](int64_t total, nb::handle units) {
            nb::dict data;
            data["total"] = nb::int_(total);
            data["offset"] = nb::int_(*offset);
            data["limit"] = nb::int_(*limit);
            data["time_unit"] = unit_word(unit);
            data["label"] = label;
            data["verdict"] = verdict_field;
            data["units"] = units;
            return ok_answer("DATA_VISUAL_UNITS_SUCCESS", data, start);
        };
        if (clickhouse::serves(db)) {
            using Flag = clickhouse::UnitQuery::Flag;
            clickhouse::UnitQuery q;
            // A unit's first-pass verdict counts in the bucket of its earliest record, its final verdict in
            // that of its latest; /retest buckets its units as the first pass does.
            q.by_last = !(selectors->retest || (verdict && verdict->fpy));
            // The flags name failures, so the verdict is inverted: a first-pass pass becomes
            // FirstFailed false, and a final fail becomes LastFailed true.
            if (verdict)
                q.flags.push_back({verdict->fpy ? Flag::FirstFailed : Flag::LastFailed, !verdict->pass});
            // These flags are added after the verdict's flag and do not replace it. Recovered, for
            // example, is a failed first record with a last one that did not fail.
            if (selectors->retest) {
                switch (*selectors->retest) {
                    case core::RetestOutcome::Recovered:
                        q.flags.insert(q.flags.end(), {{Flag::FirstFailed, true}, {Flag::LastFailed, false}});
                        break;
                    case core::RetestOutcome::StillFailing:
                        q.flags.insert(q.flags.end(), {{Flag::FirstFailed, true}, {Flag::LastFailed, true}});
                        break;
                    case core::RetestOutcome::Regressed:
                        q.flags.insert(q.flags.end(), {{Flag::FirstFailed, false}, {Flag::LastFailed, true}});
                        break;
                    case core::RetestOutcome::Retested:
                        // Asks only that the unit was retested, whatever its first and last
                        // verdicts were.
                        q.flags.push_back({Flag::Retested, true});
                        break;
                }
            }
            q.step = selectors->step;
            q.step_area = selectors->step_area;
            q.order = *order;
            q.offset = *offset;
            q.limit = *limit;
            clickhouse::UnitsPage page =
                clickhouse::units(db, clickhouse::conditions(bounds, filters), q, span,
                                  core::column_of(selectors->station_kind), selectors->station);
            return answer(page.total, page.units);
        }
        UnitSql sql(db);
        ExactText exact(sql);
        UnitSet chosen(sql, exact, *selectors, span, verdict);
        nb::handle m = sql.model;
        nb::list conditions = window_conditions(bounds, filters);
        chosen.narrow(conditions);

        // Copied element by element, because copying an nb::list shares the same Python list and a
        // later append would change the conditions too. The copy comes after narrow(), so the
        // candidates carry what it added.
        nb::list candidates;
        for (nb::handle cond : conditions) candidates.append(cond);
        if (span) {
            // Only units with a record in the label's span can be counted there (their counting time is the
            // time of one of their records); all their records of the window decide.
            nb::list in_span;
            for (nb::handle cond : conditions) in_span.append(cond);
            // Both ends are inclusive, so span->last has to be the last moment of the bucket, not
            // the start of the next one.
            in_span.append(edge::compare_object(m.attr("created_at"), make_datetime(span->first), Py_GE));
            in_span.append(edge::compare_object(m.attr("created_at"), make_datetime(span->last), Py_LE));
            // The subquery picks serial numbers, not records. A unit with records at 10:50 and
            // 11:10 is a candidate for the 11:00 hour through the second, yet its 10:50 record
            // still counts, so its first pass belongs to the hour before.
            candidates.append(
                sql.engine()
                    .exact(m.attr("sernum"))
                    .attr("in_")(
                        sql.select(sql.engine().exact(m.attr("sernum"))).attr("where")(sql.all_of(in_span))));
        }
        chosen.restrict(conditions, candidates);
        UnitSet::Listed listed = chosen.list(conditions, candidates, *order);
        // Leads from a serial number's text back to the object the database gave. The next line
        // moves only listed.keys away, so this reference stays usable.
        std::map<std::string, nb::object>& sernum_objects = listed.sernums;
        // Ordering and cutting happen here in memory, over the keys of all listed units, not in
        // the database.
        core::UnitPage page = core::sorted_page(std::move(listed.keys), *order, *offset, *limit);

        // The page's groups, with their failing steps.
        std::map<std::string, std::map<std::string, Group>> groups;
        UnitDetails details;
        // An empty page, such as one whose offset lies past the last unit, skips the detail
        // queries and so never builds an IN over an empty list.
        if (!page.sernums.empty()) {
            // Each value bound as the database gave it: a serial number of another type (an SQLite BLOB)
            // must not turn the others into that type.
            nb::list in_page;
            for (const std::string& s : page.sernums)
                in_page.append(host().literal(sernum_objects.at(s), "type_"_a = host().NullType()));
            // The window's conditions stay in force, so the groups describe the records that were
            // asked for and not a unit's whole history.
            nb::list page_conditions;
            for (nb::handle cond : conditions) page_conditions.append(cond);
            page_conditions.append(m.attr("sernum").attr("in_")(in_page));
            // sernum, area, first_at, first_ok, last_at, last_ok, n, retested, first_result, last_result
            for (nb::handle row : sql.run(sql.group_ends(page_conditions, nb::handle(), true)))
                groups[text_of(edge::getitem(row, 0))][text_of(edge::getitem(row, 1))].row = nb::borrow(row);
            nb::list failing;
            for (nb::handle cond : page_conditions) failing.append(cond);
            failing.append(sql.exact_eq(m.attr("result"), "FAIL"));
            failing.append(m.attr("step_name").attr("isnot")(nb::none()));
            // The area goes through text_key(), which reads null as "", to match the area keys of
            // the groups. Distinct returns a step that failed many times in a group once.
            nb::object steps = sql.select(sql.engine().exact(m.attr("sernum")), sql.text_key(m.attr("area")),
                                          sql.engine().exact(m.attr("step_name")))
                                   .attr("where")(sql.all_of(failing))
                                   .attr("distinct")();
            // Looks groups up with find(), because operator[] would create a Group without a row,
            // and the answer loop below reads columns from every row.
            for (nb::handle row : sql.run(steps)) {
                auto unit_groups = groups.find(text_of(edge::getitem(row, 0)));
                if (unit_groups == groups.end()) continue;
                auto group = unit_groups->second.find(text_of(edge::getitem(row, 1)));
                if (group != unit_groups->second.end())
                    group->second.failing_steps.push_back(text_of(edge::getitem(row, 2)));
            }
            details = unit_details(sql, page_conditions);
        }

        nb::list units;
        // Walks the page and not the map, since the map is sorted by serial number and would lose
        // the requested order.
        for (const std::string& s : page.sernums) {
            nb::list areas;
            // Areas come out sorted by their text, the map's key order. A unit without groups gets
            // an empty list.
            for (auto& [area, g] : groups[s]) {
                nb::dict d;
                d["area"] = py_text(area);
                d["records"] = nb::int_(count_of(edge::getitem(g.row, 6)));
                d["first_result"] = text_value(edge::getitem(g.row, 8));
                d["first_at"] = time_text(edge::getitem(g.row, 2));
                d["last_result"] = text_value(edge::getitem(g.row, 9));
                d["last_at"] = time_text(edge::getitem(g.row, 4));
                nb::list steps;
                // Distinct again after the query, because values the database tells apart, such as
                // a text and a BLOB of the same bytes, can read as one name.
                for (const std::string& name : core::sorted_distinct(std::move(g.failing_steps)))
                    steps.append(py_text(name));
                d["failing_steps"] = steps;
                // The key is the serial number and area together. Validity is tested apart from
                // presence, since an entry may have one machine set and the other unset; either
                // gap is shown as none.
                auto machines = details.machines.find({s, area});
                const bool known = machines != details.machines.end();
                d["first_machine"] = known && machines->second.first.is_valid()
                                         ? text_value(machines->second.first)
                                         : nb::none();
                d["last_machine"] = known && machines->second.second.is_valid()
                                        ? text_value(machines->second.second)
                                        : nb::none();
                areas.append(d);
            }
            nb::dict u;
            u["sernum"] = py_text(s);
            auto duttype = details.duttype.find(s);
            u["duttype"] = duttype != details.duttype.end() ? text_value(duttype->second) : nb::none();
            u["areas"] = areas;
            units.append(u);
        }
        return answer(page.total, units);
    });
}

}  // namespace orlith::analytics::py
