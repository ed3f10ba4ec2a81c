// The fields the drill-down routes (/units, /records) read beyond the window and the filters; every text
// field of theirs is read here.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>

#include "core/unit_choice.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// A verdict of /overall's series: fpy_fail, fail, fpy_pass, pass.
struct Verdict {
    bool fpy = false, pass = false;
};
std::optional<Verdict> verdict_of(nb::handle v);

// The selectors of /units; a text is none when not asked for.
struct UnitSelectors {
    nb::object step = nb::none(), step_area = nb::none(), station = nb::none();
    core::StationKind station_kind = core::StationKind::Machine;
    std::optional<core::RetestOutcome> retest;
    // A selector defines the set by itself: the bucket and the verdict are then optional.
    bool any() const { return !step.is_none() || !station.is_none() || retest.has_value(); }
};

// Empty when a field names an unknown value or holds no text (the 400 answer).
std::optional<UnitSelectors> read_unit_selectors(nb::handle body);
// `sort` and `order` of /units; empty for an unknown value.
std::optional<core::UnitOrder> read_unit_order(nb::handle body);
// `sernum` of /records: a non-empty text, else none.
nb::object read_sernum(nb::handle body);

}  // namespace orlith::analytics::py
