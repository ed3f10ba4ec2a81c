/*
 * Turns the core's trend series and defect table into dictionaries of plain Python lists, strings
 * and numbers, ready for the answer envelope. The trend's arithmetic is done by build_trend; here
 * its results are only renamed and converted.
 */
#include "py/routes/answer.hpp"

#include <string>
#include <tuple>

namespace orlith::analytics::py {

namespace {

nb::list int_list(const std::vector<int64_t>& v) {
    nb::list out;
    for (int64_t x : v) out.append(nb::int_(x));
    return out;
}

// A bucket without a rate becomes the integer 0 and is not skipped, so the list keeps one entry
// per bucket and stays aligned with the axis.
nb::list rate_list(const std::vector<core::Rate>& v) {
    nb::list out;
    for (const core::Rate& r : v) {
        if (r)
            out.append(nb::float_(*r));
        else
            out.append(nb::int_(0));
    }
    return out;
}

nb::str text(const std::string& s) {
    return nb::str(s.data(), s.size());
}

}  // namespace

// axis_labels must have one label per bucket in the same order, since the lists are matched by
// position alone.
nb::dict trend_data(const char* axis_key, nb::handle axis_labels, const std::vector<core::Bucket>& buckets) {
    const core::Trend t = core::build_trend(buckets);
    nb::dict d;
    d[axis_key] = axis_labels;
    // The rate key is spelled out because it does not follow the prefix pattern: the overall
    // series has pass_count but yield_rate, the other fpy_pass_count and fpy_rate.
    for (const auto& [prefix, rate, s] :
         {std::tuple{"", "yield_rate", &t.overall}, std::tuple{"fpy_", "fpy_rate", &t.fpy}}) {
        d[nb::str("{}pass_count").format(prefix)] = int_list(s->pass);
        d[nb::str("{}fail_count").format(prefix)] = int_list(s->fail);
        d[nb::str("{}total_count").format(prefix)] = int_list(s->total);
        d[rate] = rate_list(s->rate);
        d[nb::str("{}cumulative_yield").format(prefix)] = rate_list(s->cumulative);
    }
    return d;
}

nb::dict defect_data(const core::DefectTable& table) {
    nb::list areas, names;
    nb::dict by_area;
    for (const auto& a : table.areas) {
        nb::str key = text(a.area);
        areas.append(key);
        nb::list counts;
        for (int64_t c : a.counts) counts.append(nb::int_(c));
        by_area[key] = counts;
    }
    for (const auto& name : table.names) names.append(text(name));
    nb::dict data;
    data["areas"] = areas;
    data["defect_names"] = names;
    data["defect_data_by_area"] = by_area;
    data["max_defect_name_len"] = nb::int_(table.max_name_len);
    return data;
}

}  // namespace orlith::analytics::py
