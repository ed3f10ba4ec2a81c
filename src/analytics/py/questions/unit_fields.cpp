#include "py/questions/unit_fields.hpp"

#include <string_view>

#include "edge/checked.hpp"
#include "py/request/request.hpp"

namespace orlith::analytics::py {

namespace {

// A text the database can be asked about: none for a value that is no text or has no UTF-8 form.
nb::object text_field(nb::handle body, const char* name, bool& refused) {
    nb::object v = field(body, name, nb::none());
    if (v.is_none()) return v;
    std::string_view bytes;
    if (!nb::isinstance<nb::str>(v) || !edge::try_utf8(v, bytes)) refused = true;
    return v;
}

// The word of a field, compared as a text of the runtime; false when the value is no text.
bool word_of(nb::handle v, std::string_view& out) {
    return nb::isinstance<nb::str>(v) && edge::try_utf8(v, out);
}

}  // namespace

std::optional<Verdict> verdict_of(nb::handle v) {
    std::string_view w;
    if (!word_of(v, w)) return std::nullopt;
    if (w == "fpy_fail") return Verdict{true, false};
    if (w == "fpy_pass") return Verdict{true, true};
    if (w == "fail") return Verdict{false, false};
    if (w == "pass") return Verdict{false, true};
    return std::nullopt;
}

std::optional<UnitSelectors> read_unit_selectors(nb::handle body) {
    UnitSelectors s;
    bool refused = false;
    s.step = text_field(body, "step", refused);
    s.step_area = text_field(body, "step_area", refused);
    s.station = text_field(body, "station", refused);
    // A step's area narrows the step; alone it selects nothing.
    if (refused || (!s.step_area.is_none() && s.step.is_none())) return std::nullopt;
    std::string_view w;
    nb::object kind = field(body, "station_kind", nb::none());
    if (!kind.is_none()) {
        if (!word_of(kind, w) || !core::station_kind_of(w)) return std::nullopt;
        s.station_kind = *core::station_kind_of(w);
    }
    nb::object retest = field(body, "retest", nb::none());
    if (!retest.is_none()) {
        if (!word_of(retest, w) || !core::retest_outcome_of(w)) return std::nullopt;
        s.retest = core::retest_outcome_of(w);
    }
    return s;
}

std::optional<core::UnitOrder> read_unit_order(nb::handle body) {
    core::UnitOrder order;
    std::string_view w;
    nb::object sort = field(body, "sort", nb::none());
    if (!sort.is_none()) {
        if (!word_of(sort, w) || !core::sort_key_of(w)) return std::nullopt;
        order.key = *core::sort_key_of(w);
    }
    nb::object direction = field(body, "order", nb::none());
    if (!direction.is_none()) {
        if (!word_of(direction, w) || (w != "asc" && w != "desc")) return std::nullopt;
        order.descending = w == "desc";
    }
    return order;
}

nb::object read_sernum(nb::handle body) {
    bool refused = false;
    nb::object sernum = text_field(body, "sernum", refused);
    if (refused || !edge::truth(sernum)) return nb::none();
    return sernum;
}

}  // namespace orlith::analytics::py
