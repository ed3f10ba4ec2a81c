// The units /units lists: one bucket's verdict, the selectors of the other charts, or both; and the order
// of the whole list, decided before it is paged.
#pragma once

#include <nanobind/nanobind.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bucket_span.hpp"
#include "core/unit_choice.hpp"
#include "py/questions/exact_text.hpp"
#include "py/questions/unit_fields.hpp"
#include "py/questions/unit_sql.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

class UnitSet {
public:
    UnitSet(const UnitSql& sql, const ExactText& exact, const UnitSelectors& selectors,
            const std::optional<core::BucketSpan>& span, const std::optional<Verdict>& verdict);

    // The records the list sees at all: with a station, only that station's records, so that its units'
    // groups and verdicts are the ones /stations counts.
    void narrow(nb::list& conditions) const;
    // Conditions on the records of a unit that can be in the list (a step failed, a record that did not
    // pass for a retest outcome); they only spare the database the groups of units that cannot match.
    void restrict(const nb::list& conditions, nb::list& candidates) const;

    struct Listed {
        std::vector<core::UnitKeys> keys;
        std::map<std::string, nb::object> sernums;  // the database's object of each serial number's text
    };
    // The units of the list with their sort keys; `conditions` are the narrowed ones, `candidates` these
    // with the restrictions.
    Listed list(const nb::list& conditions, const nb::list& candidates, core::UnitOrder order) const;

private:
    // One row per unit of the list: sernum, first_at, last_at, records (`counted` says whether the last two
    // are there): the window's unit rows (py/count/shapes.hpp) of the units the bucket and selectors pick.
    nb::object matching(const nb::list& candidates, core::UnitOrder order, bool& counted) const;

    const UnitSql& sql_;
    const ExactText& exact_;
    const UnitSelectors& selectors_;
    const std::optional<core::BucketSpan>& span_;
    const std::optional<Verdict>& verdict_;
};

}  // namespace orlith::analytics::py
