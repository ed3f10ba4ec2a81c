#include "py/questions/unit_set.hpp"

#include "edge/checked.hpp"
#include "py/questions/unit_details.hpp"
#include "py/questions/values.hpp"
#include "py/request/datetime_fields.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

nb::list copy_of(const nb::list& items) {
    nb::list out;
    for (nb::handle item : items) out.append(item);
    return out;
}

}  // namespace

UnitSet::UnitSet(const UnitSql& sql, const ExactText& exact, const UnitSelectors& selectors,
                 const std::optional<core::BucketSpan>& span, const std::optional<Verdict>& verdict)
    : sql_(sql), exact_(exact), selectors_(selectors), span_(span), verdict_(verdict) {}

void UnitSet::narrow(nb::list& conditions) const {
    if (selectors_.station.is_none()) return;
    nb::object column = sql_.model.attr(core::column_of(selectors_.station_kind));
    conditions.append(exact_.key_eq(column, selectors_.station));
}

void UnitSet::restrict(const nb::list& conditions, nb::list& candidates) const {
    nb::handle m = sql_.model;
    auto units_where = [&](nb::list extra) {
        nb::list where = copy_of(conditions);
        for (nb::handle cond : extra) where.append(cond);
        candidates.append(
            m.attr("sernum").attr("in_")(sql_.select(m.attr("sernum")).attr("where")(sql_.all_of(where))));
    };
    if (!selectors_.step.is_none()) {
        nb::list failed;
        failed.append(exact_.eq(m.attr("step_name"), selectors_.step));
        // The plain comparison beside the exact one lets an index on the result serve it.
        failed.append(exact_.eq(m.attr("result"), nb::str("FAIL")));
        if (!selectors_.step_area.is_none())
            failed.append(exact_.key_eq(m.attr("area"), selectors_.step_area));
        units_where(failed);
    }
    if (selectors_.retest) {
        // Every outcome has a record that did not pass: a first or a last one, or one tested again.
        nb::object passed =
            sql_.case_(nb::make_tuple(sql_.exact_eq(m.attr("result"), "PASS"), sql_.literal_column("1")),
                       "else_"_a = sql_.literal_column("0"));
        nb::list not_passed;
        not_passed.append(edge::compare_object(passed, sql_.literal_column("0"), Py_EQ));
        units_where(not_passed);
    }
}

nb::object UnitSet::matching(const nb::list& candidates, core::UnitOrder order, bool& counted) const {
    nb::handle f = sql_.func, m = sql_.model;
    nb::object one = sql_.literal_column("1"), zero = sql_.literal_column("0");
    const bool judged = verdict_ || selectors_.retest;
    // A unit's first-pass verdict counts in the bucket of its earliest first record, its final verdict in
    // that of its latest last record; /retest buckets its units as the first pass does.
    const bool by_last = span_ && !(selectors_.retest || (verdict_ && verdict_->fpy));
    const bool needs_counts =
        order.key == core::UnitSortKey::LastAt || order.key == core::UnitSortKey::Records;
    nb::list terms;
    auto is = [&](nb::handle value, nb::handle flag) {
        terms.append(edge::compare_object(value, flag, Py_EQ));
    };
    auto in_span = [&](nb::handle at) {
        terms.append(edge::compare_object(at, make_datetime(span_->first), Py_GE));
        terms.append(edge::compare_object(at, make_datetime(span_->last), Py_LE));
    };
    auto verdicts = [&](nb::handle fpy_ok, nb::handle ok, nb::handle retested) {
        if (verdict_) is(verdict_->fpy ? fpy_ok : ok, verdict_->pass ? one : zero);
        if (!selectors_.retest) return;
        switch (*selectors_.retest) {
            case core::RetestOutcome::Recovered:
                is(fpy_ok, zero);
                is(ok, one);
                break;
            case core::RetestOutcome::StillFailing:
                is(fpy_ok, zero);
                is(ok, zero);
                break;
            case core::RetestOutcome::Regressed:
                is(fpy_ok, one);
                is(ok, zero);
                break;
            case core::RetestOutcome::Retested:
                is(retested, one);
                break;
        }
    };
    counted = true;
    if (!judged) {
        // No verdict asked (a station's or a step's units): the unit's times and records alone.
        nb::list where = copy_of(candidates);
        where.append(m.attr("sernum").attr("isnot")(nb::none()));
        where.append(m.attr("created_at").attr("isnot")(nb::none()));
        return sql_
            .select(m.attr("sernum").attr("label")("sernum"),
                    f.attr("min")(m.attr("created_at")).attr("label")("first_at"),
                    f.attr("max")(m.attr("created_at")).attr("label")("last_at"),
                    f.attr("count")().attr("label")("records"))
            .attr("where")(sql_.all_of(where))
            .attr("group_by")(m.attr("sernum"));
    }
    if (!by_last && !needs_counts) {
        // The verdicts as /stations and /retest judge them, looking only from the records that did not pass.
        counted = false;
        nb::object c = sql_.unit_verdicts(candidates, nb::handle()).attr("subquery")("u").attr("c");
        if (span_) in_span(c.attr("fpy_at"));
        verdicts(c.attr("fpy_ok"), c.attr("ok"), c.attr("retested"));
        return sql_.select(c.attr("sernum"), c.attr("fpy_at")).attr("where")(sql_.all_of(terms));
    }
    // The final bucket or the order needs each unit's last record: the groups' first and last records.
    nb::object c = sql_.group_ends(candidates, nb::handle(), false).attr("subquery")("g").attr("c");
    nb::object first_at = f.attr("min")(c.attr("first_at")), last_at = f.attr("max")(c.attr("last_at"));
    if (span_) in_span(by_last ? last_at : first_at);
    verdicts(f.attr("min")(c.attr("first_ok")), f.attr("min")(c.attr("last_ok")),
             f.attr("max")(c.attr("retested")));
    return sql_
        .select(c.attr("sernum").attr("label")("sernum"), first_at.attr("label")("first_at"),
                last_at.attr("label")("last_at"), f.attr("sum")(c.attr("n")).attr("label")("records"))
        .attr("group_by")(c.attr("sernum"))
        .attr("having")(sql_.all_of(terms));
}

UnitSet::Listed UnitSet::list(const nb::list& conditions, const nb::list& candidates,
                              core::UnitOrder order) const {
    bool counted = false;
    nb::object matching = this->matching(candidates, order, counted);
    Listed out;
    std::map<std::string, size_t> at;
    for (nb::handle row : sql_.run_grouped(matching)) {
        nb::object sn = edge::getitem(row, 0);
        core::UnitKeys k;
        k.sernum = text_of(sn);
        if (order.key == core::UnitSortKey::FirstAt) k.text = text_of(edge::str(edge::getitem(row, 1)));
        if (order.key == core::UnitSortKey::LastAt) k.text = text_of(edge::str(edge::getitem(row, 2)));
        if (counted) k.number = count_of(edge::getitem(row, 3));
        at.emplace(k.sernum, out.keys.size());
        out.sernums.emplace(k.sernum, sn);
        out.keys.push_back(std::move(k));
    }
    if (order.key == core::UnitSortKey::Duttype || order.key == core::UnitSortKey::Machine) {
        // The product type or machine of each listed unit's latest record.
        nb::list listed = copy_of(conditions);
        nb::object m = matching.attr("subquery")("m");
        listed.append(sql_.model.attr("sernum").attr("in_")(sql_.select(m.attr("c").attr("sernum"))));
        const int column = order.key == core::UnitSortKey::Duttype ? 2 : 1;
        for (nb::handle row : sql_.run(latest_records(sql_, listed))) {
            auto it = at.find(text_of(edge::getitem(row, 0)));
            if (it == at.end()) continue;
            nb::object v = edge::getitem(row, column);
            out.keys[it->second].text = v.is_none() ? std::string() : text_of(v);
        }
    }
    return out;
}

}  // namespace orlith::analytics::py
