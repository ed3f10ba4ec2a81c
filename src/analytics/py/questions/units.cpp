// POST /units: the units that /overall or /hourly counts in one bucket with one verdict, with their groups.
#include <map>
#include <vector>

#include "py/count/clickhouse.hpp"
#include "py/stream/bucket_labels.hpp"
#include "core/bucket_span.hpp"
#include "core/unit_page.hpp"
#include "py/request/datetime_fields.hpp"
#include "edge/checked.hpp"
#include "edge/clock.hpp"
#include "py/request/envelope.hpp"
#include "py/request/guarded.hpp"
#include "py/request/question_fields.hpp"
#include "py/questions/routes.hpp"
#include "py/questions/values.hpp"
#include "py/questions/unit_sql.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

constexpr long long kDefaultLimit = 50, kMaxLimit = 500;

struct Verdict {
    bool fpy = false, pass = false;
};

// Compared as texts of the runtime, so any value (a number, a lone surrogate) is just no match.
bool is_word(nb::handle v, const char* word) {
    return nb::isinstance<nb::str>(v) && edge::equal(v, nb::str(word));
}

std::optional<Verdict> verdict_of(nb::handle v) {
    if (is_word(v, "fpy_fail")) return Verdict{true, false};
    if (is_word(v, "fpy_pass")) return Verdict{true, true};
    if (is_word(v, "fail")) return Verdict{false, false};
    if (is_word(v, "pass")) return Verdict{false, true};
    return std::nullopt;
}

core::Unit units_unit(nb::handle time_unit) {
    if (is_word(time_unit, "hour")) return core::Unit::Hour;
    return unit_of(time_unit);
}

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
    nb::object row;
    std::vector<std::string> failing_steps;
};

nb::object time_text(nb::handle at) {
    return at.is_none() ? nb::none() : edge::str(at);
}

}  // namespace

nb::object get_units_data() {
    const double start = edge::wall_clock();
    nb::object body = read_body();
    const core::Unit unit = units_unit(field(body, "time_unit", nb::str("day")));
    const TimeWindow bounds = unit == core::Unit::Hour ? hourly_window(body) : TimeWindow::read(body);
    const Filters filters = Filters::read(body);
    nb::object label = field(body, "label", nb::none());
    std::optional<core::BucketSpan> span;
    if (nb::isinstance<nb::str>(label)) {
        // A text the runtime cannot encode is no label either.
        try {
            span = core::span_of_label(unit, edge::utf8(label));
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_UnicodeError)) throw;
        }
    }
    const std::optional<Verdict> verdict = verdict_of(field(body, "verdict", nb::none()));
    std::optional<long long> limit = int_field(body, "limit", kDefaultLimit);
    const std::optional<long long> offset = int_field(body, "offset", 0);
    if (!bounds.complete() || !span || !verdict || !limit || *limit < 0 || !offset || *offset < 0)
        return err_answer(kParamError, start, 400);
    if (*limit == 0) limit = kDefaultLimit;
    if (*limit > kMaxLimit) limit = kMaxLimit;

    return guarded("get_units_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        auto answer = [&](int64_t total, nb::handle units) {
            nb::dict data;
            data["total"] = nb::int_(total);
            data["offset"] = nb::int_(*offset);
            data["limit"] = nb::int_(*limit);
            data["time_unit"] = unit_word(unit);
            data["label"] = label;
            data["verdict"] = field(body, "verdict", nb::none());
            data["units"] = units;
            return ok_answer("DATA_VISUAL_UNITS_SUCCESS", data, start);
        };
        if (clickhouse::serves(db)) {
            clickhouse::UnitsPage page = clickhouse::units(db, clickhouse::conditions(bounds, filters), *span,
                                                           verdict->fpy, verdict->pass, *offset, *limit);
            return answer(page.total, page.units);
        }
        UnitSql sql(db);
        nb::handle m = sql.model;
        nb::list conditions = window_conditions(bounds, filters);

        // Only units with a record in the label's span can be counted there (their counting time is the
        // time of one of their records); all their records of the window decide.
        nb::object first = make_datetime(span->first), last = make_datetime(span->last);
        nb::list in_span;
        for (nb::handle cond : conditions) in_span.append(cond);
        in_span.append(edge::compare_object(m.attr("created_at"), first, Py_GE));
        in_span.append(edge::compare_object(m.attr("created_at"), last, Py_LE));
        nb::list candidates;
        for (nb::handle cond : conditions) candidates.append(cond);
        candidates.append(
            m.attr("sernum").attr("in_")(sql.select(m.attr("sernum")).attr("where")(sql.all_of(in_span))));

        // The units of the bucket: their counting time inside the label's span, their verdict as asked.
        nb::object c = sql.group_ends(candidates, nb::handle(), false).attr("subquery")("g").attr("c");
        nb::object at =
            verdict->fpy ? sql.func.attr("min")(c.attr("first_at")) : sql.func.attr("max")(c.attr("last_at"));
        nb::object ok = sql.func.attr("min")(c.attr(verdict->fpy ? "first_ok" : "last_ok"));
        nb::list having;
        having.append(edge::compare_object(at, first, Py_GE));
        having.append(edge::compare_object(at, last, Py_LE));
        having.append(edge::compare_object(ok, sql.literal_column(verdict->pass ? "1" : "0"), Py_EQ));
        nb::object matching = sql.select(c.attr("sernum"))
                                  .attr("group_by")(c.attr("sernum"))
                                  .attr("having")(sql.all_of(having));
        std::vector<std::string> sernums;
        std::map<std::string, nb::object> sernum_objects;
        for (nb::handle row : sql.run(matching)) {
            nb::object sn = edge::getitem(row, 0);
            std::string text = text_of(sn);
            sernum_objects.emplace(text, sn);
            sernums.push_back(std::move(text));
        }
        core::UnitPage page = core::page_of(std::move(sernums), *offset, *limit);

        // The page's groups, with their failing steps.
        std::map<std::string, std::map<std::string, Group>> groups;
        if (!page.sernums.empty()) {
            nb::list in_page;
            for (const std::string& s : page.sernums) in_page.append(sernum_objects.at(s));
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
            nb::object steps = sql.select(m.attr("sernum"), sql.text_key(m.attr("area")), m.attr("step_name"))
                                   .attr("where")(sql.all_of(failing))
                                   .attr("distinct")();
            for (nb::handle row : sql.run(steps)) {
                auto unit_groups = groups.find(text_of(edge::getitem(row, 0)));
                if (unit_groups == groups.end()) continue;
                auto group = unit_groups->second.find(text_of(edge::getitem(row, 1)));
                if (group != unit_groups->second.end())
                    group->second.failing_steps.push_back(text_of(edge::getitem(row, 2)));
            }
        }

        nb::list units;
        for (const std::string& s : page.sernums) {
            nb::list areas;
            for (auto& [area, g] : groups[s]) {
                nb::dict d;
                d["area"] = py_text(area);
                d["records"] = nb::int_(count_of(edge::getitem(g.row, 6)));
                d["first_result"] = edge::getitem(g.row, 8);
                d["first_at"] = time_text(edge::getitem(g.row, 2));
                d["last_result"] = edge::getitem(g.row, 9);
                d["last_at"] = time_text(edge::getitem(g.row, 4));
                nb::list steps;
                for (const std::string& name : core::sorted_distinct(std::move(g.failing_steps)))
                    steps.append(py_text(name));
                d["failing_steps"] = steps;
                areas.append(d);
            }
            nb::dict u;
            u["sernum"] = sernum_objects.at(s);
            u["areas"] = areas;
            units.append(u);
        }
        return answer(page.total, units);
    });
}

}  // namespace orlith::analytics::py
