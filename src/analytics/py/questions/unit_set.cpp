/*
 * Turns the choices of a /units request into SQL and reads back the units that meet them with
 * their sort keys. narrow limits which records are seen, restrict adds conditions that leave out
 * whole units, and list runs the statement of matching, which judges each unit on its grouped row.
 * The order of calls matters: restrict and list take the conditions narrow has extended, and list
 * takes the candidates restrict has added to. The keys leave in the order of the database's rows;
 * nothing here sorts them.
 */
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

// Every member is a reference, the optionals included, so the arguments must outlive the UnitSet.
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
    // Picks units, not records: a unit keeps its passing records, so its verdicts still rest on
    // all of them. Filtering the records directly would make a unit with FAIL then PASS look as if
    // it had only failed. Each call adds its own subquery, so two restrictions may be met by
    // different records of the unit.
    auto units_where = [&](nb::list extra) {
        nb::list where = copy_of(conditions);
        for (nb::handle cond : extra) where.append(cond);
        candidates.append(
            sql_.engine()
                .exact(m.attr("sernum"))
                .attr("in_")(
                    sql_.select(sql_.engine().exact(m.attr("sernum"))).attr("where")(sql_.all_of(where))));
    };
    if (!selectors_.step.is_none()) {
        nb::list failed;
        // These conditions must all hold for one record: this step failed, and in the given area
        // if there is one.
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
        // Compared through the case because a null result makes the test for PASS null, which
        // falls to the else as 0; a plain unequal would be null too and lose the record.
        nb::list not_passed;
        not_passed.append(edge::compare_object(passed, sql_.literal_column("0"), Py_EQ));
        units_where(not_passed);
    }
}

nb::object UnitSet::matching(const nb::list& candidates, core::UnitOrder, bool& counted) const {
    nb::object one = sql_.literal_column("1"), zero = sql_.literal_column("0");
    // A unit's first-pass verdict counts in the bucket of its earliest record, its final verdict in that of
    // its latest; /retest buckets its units as the first pass does.
    const bool by_last = span_ && !(selectors_.retest || (verdict_ && verdict_->fpy));
    UnitRowsQuery q;
    q.conditions = candidates;
    q.sernum = true;
    q.records = true;
    nb::object c = sql_.unit_rows(q).attr("subquery")("g").attr("c");
    nb::list terms;
    // The row of the records without a serial number is no unit.
    terms.append(c.attr("sn").attr("isnot")(nb::none()));
    auto is = [&](const char* flag, bool set) {
        terms.append(edge::compare_object(c.attr(flag), set ? one : zero, Py_EQ));
    };
    if (span_) {
        nb::object at = c.attr(by_last ? "hi" : "lo");
        // Both ends are inclusive. A unit first seen on Monday and last on Wednesday can match
        // fpy_fail in Monday's bucket and fail in Wednesday's.
        terms.append(edge::compare_object(at, make_datetime(span_->first), Py_GE));
        terms.append(edge::compare_object(at, make_datetime(span_->last), Py_LE));
    }
    // fpy_fail asks for fpy_bad = 1, pass for bad = 0. All terms must hold together, so fpy_pass
    // with Recovered wants fpy_bad to be both 0 and 1 and lists nothing.
    if (verdict_) is(verdict_->fpy ? "fpy_bad" : "bad", !verdict_->pass);
    if (selectors_.retest) {
        switch (*selectors_.retest) {
            case core::RetestOutcome::Recovered:
                is("fpy_bad", true);
                is("bad", false);
                break;
            case core::RetestOutcome::StillFailing:
                is("fpy_bad", true);
                is("bad", true);
                break;
            case core::RetestOutcome::Regressed:
                is("fpy_bad", false);
                is("bad", true);
                break;
            case core::RetestOutcome::Retested:
                is("retested", true);
                break;
        }
    }
    counted = true;
    nb::object select =
        sql_.select(c.attr("sernum").attr("label")("sernum"), c.attr("lo").attr("label")("first_at"),
                    c.attr("hi").attr("label")("last_at"), c.attr("records").attr("label")("records"),
                    c.attr("sn").attr("label")("sn"));
    return select.attr("where")(sql_.all_of(terms));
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
        // Records the index the key is about to get, so this has to come before the push_back; the
        // second query finds a unit's key through it.
        at.emplace(k.sernum, out.keys.size());
        out.sernums.emplace(k.sernum, sn);
        out.keys.push_back(std::move(k));
    }
    if (order.key == core::UnitSortKey::Duttype || order.key == core::UnitSortKey::Machine) {
        // The product type or machine of each listed unit's latest record.
        nb::list listed = copy_of(conditions);
        nb::object m = matching.attr("subquery")("m");
        // Added to the narrowed conditions, so with a station the latest record is the latest one
        // at that station.
        listed.append(
            sql_.engine().exact(sql_.model.attr("sernum")).attr("in_")(sql_.select(m.attr("c").attr("sn"))));
        // Positions in the select of latest_records: sernum 0, machine 1, duttype 2.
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
