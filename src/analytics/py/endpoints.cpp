/*
 * Answers four requests about test records: the filter choices, an overall trend, a trend over 24
 * hours and the defects per area. Each handler reads its body and times first and does its
 * database work in the callback it gives to guarded. The two trends ask count_in_database for
 * finished unit counts; when it returns none, feed_window streams the records into a Window
 * instead, and both ways end in buckets for series::build. For defects the database groups the
 * failures and defect::Builder arranges the groups.
 */
#include "api.hpp"
#include "classify.hpp"
#include "counted_axis.hpp"
#include "counted_path.hpp"
#include "core/defect.hpp"
#include "core/series.hpp"
#include "dt.hpp"
#include "host.hpp"
#include "labeler.hpp"
#include "rows.hpp"

namespace orlith::py {

using namespace nb::literals;

namespace {

// Rows of the trend queries arrive in chunks of this size: memory stays bounded on long windows, and
// small chunks keep the rows in flight out of the collector's older generations.
constexpr int kChunkRows = 2000;

const char* const kParamError = "DATA_VISUAL_PARAM_ERROR";

// Truth as the runtime judges it: None and the empty string both count as not given. An exception
// raised by the test itself is passed on instead of being read as an answer.
bool given(nb::handle v) {
    const int r = PyObject_IsTrue(v.ptr());
    if (r < 0) throw nb::python_error();
    return r != 0;
}

nb::object conjunction(const nb::list& conditions) {
    // PyObject_Call wants its positional arguments as a tuple; each condition becomes one argument
    // of and_.
    nb::object args = nb::steal(PySequence_Tuple(conditions.ptr()));
    if (!args) throw nb::python_error();
    nb::object out = nb::steal(PyObject_Call(host().and_.ptr(), args.ptr(), nullptr));
    if (!out) throw nb::python_error();
    return out;
}

// Only the four columns the classification reads, in time order, streamed.
void feed_window(nb::handle db, const nb::list& conditions, Window& window) {
    nb::handle model = host().TestData;
    nb::object query = db.attr("query")(model)
                           .attr("with_entities")(model.attr("created_at"), model.attr("sernum"),
                                                  model.attr("area"), model.attr("result"))
                           .attr("filter")(conjunction(conditions))
                           .attr("order_by")(model.attr("created_at"));
    // Records of equal time follow their ids, as the counting statement takes them.
    if (nb::hasattr(model, "id")) query = query.attr("order_by")(model.attr("id"));
    query = query.attr("yield_per")(kChunkRows);
    for (nb::handle row : query) {
        nb::object values = row_values(row);
        window.add([&](int i) {
            // Index i follows the order in with_entities: 0 time, 1 serial number, 2 area, 3
            // result. The tuple macro lends its reference, so it is borrowed, while
            // PySequence_GetItem returns a new one, which is stolen; swapping the two would upset
            // the reference counts.
            if (values.is_valid()) return nb::borrow(PyTuple_GET_ITEM(values.ptr(), i));
            PyObject* v = PySequence_GetItem(row.ptr(), i);
            if (!v) throw nb::python_error();
            return nb::steal(v);
        });
    }
    // Comes after the last row and before the callers read window.result().
    window.finish();
}

// The filter texts of one request, with the empty string as the fallback for each. They are read
// once, before guarded, and the callbacks use them by reference.
struct Filters {
    nb::object duttype, machine, area;
    explicit Filters(nb::handle body)
        : duttype(field(body, "duttype", nb::str(""))),
          machine(field(body, "machine", nb::str(""))),
          area(field(body, "area", nb::str(""))) {}
};

// Distinct values of one column under the time bounds already set on the query. NULL is dropped by
// the database, and other values that test false, such as the empty string, by the loop.
nb::list options_of(nb::handle query, const char* column) {
    nb::handle model = host().TestData;
    nb::object col = model.attr(column);
    nb::object rows = query.attr("with_entities")(host().distinct(col))
                          .attr("filter")(col.attr("isnot")(nb::none()))
                          .attr("all")();
    nb::list out;
    for (nb::handle row : rows) {
        nb::object value = row[0];
        if (given(value)) out.append(value);
    }
    return out;
}

nb::str text(const std::string& s) { return nb::str(s.data(), s.size()); }

std::string utf8(nb::handle v) {
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(v.ptr(), &n);
    if (!p) throw nb::python_error();
    // The buffer belongs to the string object, so the text is copied; passing the length keeps
    // zero bytes inside it.
    return std::string(p, static_cast<size_t>(n));
}

}  // namespace

// Both times are optional here, unlike in the overall and defect answers: a bound that is not
// given adds no filter, and without either the choices come from the whole table.
nb::object get_options() {
    const double start = wall_clock();
    nb::object body = read_body();
    nb::object start_time = parse_datetime(field(body, "start_time", nb::str("")), nb::bool_(false));
    nb::object end_time = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(true));
    return guarded("get_options", start, false, [&](DbSession& session) {
        nb::object db = session.open();
        nb::handle model = host().TestData;
        nb::object query = db.attr("query")(model);
        nb::object created_at = model.attr("created_at");
        if (given(start_time)) query = query.attr("filter")(nb::steal(PyObject_RichCompare(created_at.ptr(), start_time.ptr(), Py_GE)));
        if (given(end_time)) query = query.attr("filter")(nb::steal(PyObject_RichCompare(created_at.ptr(), end_time.ptr(), Py_LE)));
        nb::dict data;
        // with_entities and filter return new queries, so the three calls can start from the same
        // one without seeing each other's column.
        data["duttypes"] = options_of(query, "duttype");
        data["machines"] = options_of(query, "machine");
        data["areas"] = options_of(query, "area");
        return ok(nb::str("DATA_VISUAL_GET_OPTIONS_SUCCESS"), data, nb::float_(start), nb::kwargs());
    });
}

// Needs both bounds and takes its labels from the data, so a day or hour without a count gets no
// label from the database way. The hourly answer differs in listing its hours beforehand.
nb::object get_overall_data() {
    const double start = wall_clock();
    nb::object body = read_body();
    nb::object start_time = parse_datetime(field(body, "start_time", nb::str("")), nb::bool_(false));
    nb::object end_time = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(true));
    const labels::Unit unit = unit_of(field(body, "time_unit", nb::str("day")));
    Filters filters(body);
    // Checked ahead of guarded, so an incomplete request is answered with 400 before any session
    // is opened.
    if (!given(start_time) || !given(end_time)) return err_answer(kParamError, start, 400);
    return guarded("get_overall_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::list conditions = build_filter_conditions(start_time, end_time, filters.duttype, filters.machine, filters.area);
        Axis axis;
        // An empty optional means the database did not do the counting, and the records are
        // classified one by one below. Both branches fill the same Axis, so what follows need not
        // know which one ran.
        if (auto counted = analytics::py::count_in_database(db, conditions, unit, start_time)) {
            axis = analytics::py::sorted_axis(*counted);
        } else {
            Window window(unit);
            feed_window(db, conditions, window);
            axis = sorted_axis(window.result());
        }
        nb::dict data = trend_dict("time_points", axis.labels, series::build(axis.buckets));
        return ok(nb::str("DATA_VISUAL_OVERALL_SUCCESS"), data, nb::float_(start), nb::kwargs());
    });
}

nb::object get_hourly_data() {
    const double start = wall_clock();
    nb::object body = read_body();
    nb::object end_time = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(false));
    // A request without an end time gets the 24 hours up to the present moment.
    if (!given(end_time)) end_time = host().datetime.attr("now")();
    nb::object one_hour = host().timedelta("hours"_a = 1);
    nb::object start_time = end_time - host().timedelta("hours"_a = 24);
    Filters filters(body);
    return guarded("get_hourly_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::list conditions = build_filter_conditions(start_time, end_time, filters.duttype, filters.machine, filters.area);
        std::optional<analytics::core::CountedBuckets> counted =
            analytics::py::count_in_database(db, conditions, labels::Unit::Hour, start_time);
        // Stays empty when the database has counted; its result is then not read.
        Window window(labels::Unit::Hour);
        if (!counted) feed_window(db, conditions, window);

        nb::list hours;
        std::vector<uint64_t> keys;
        bool native = true;
        // Both ends are included, which makes 25 labels: for an end at 14:30 the steps run from
        // 14:30 the day before to 14:30, so the partly covered hours at either end are shown too.
        for (nb::object current = start_time; current <= end_time; current = current + one_hour) {
            civil::DateTime t;
            if (native && plain_datetime(current.ptr(), t) && labels::native_year(t.year)) {
                keys.push_back(labels::key_of(labels::Unit::Hour, t));
            } else {
                native = false;
            }
            hours.append(label_of_given(current, labels::Unit::Hour));
        }
        // The keys match the hours one to one or are dropped altogether. After a single hour
        // without a key, a shortened list would set later buckets against the wrong labels.
        if (!native) keys.clear();
        // The statement runs only on windows of four-digit years, whose hours all have keys.
        std::vector<series::Bucket> buckets =
            counted ? analytics::py::counts_at(*counted, keys) : counts_at(window.result(), keys, hours);
        nb::dict data = trend_dict("hours", hours, series::build(buckets));
        return ok(nb::str("DATA_VISUAL_HOURLY_SUCCESS"), data, nb::float_(start), nb::kwargs());
    });
}

// Counts failures per area and step between two required times. The answer lists the areas in
// table order and also maps each area's text to its counts, so a client can keep the order while
// looking up by name.
nb::object get_defect_data() {
    const double start = wall_clock();
    nb::object body = read_body();
    nb::object start_time = parse_datetime(field(body, "start_time", nb::str("")), nb::bool_(false));
    nb::object end_time = parse_datetime(field(body, "end_time", nb::str("")), nb::bool_(true));
    Filters filters(body);
    // Read and checked as a number; nothing is limited by it yet.
    nb::object limit = nb::int_(field(body, "limit", nb::int_(20)));
    if (!given(limit)) limit = nb::int_(20);
    (void)limit;
    if (!given(start_time) || !given(end_time)) return err_answer(kParamError, start, 400);
    return guarded("get_defect_data", start, true, [&](DbSession& session) {
        nb::object db = session.open();
        nb::handle model = host().TestData;
        nb::list conditions = build_filter_conditions(start_time, end_time, filters.duttype, filters.machine, filters.area);
        // Narrows the shared conditions to records with the exact result FAIL; those without a
        // step name are left out, as they could not be assigned to a defect.
        conditions.append(nb::steal(PyObject_RichCompare(model.attr("result").ptr(), nb::str("FAIL").ptr(), Py_EQ)));
        conditions.append(model.attr("step_name").attr("isnot")(nb::none()));
        nb::object count = host().func.attr("count")(model.attr("id"));
        // One row per area and step, the most frequent step of an area first; this is the order in
        // which the builder receives them.
        nb::object rows = db.attr("query")(model)
                              .attr("with_entities")(model.attr("area"), model.attr("step_name"), count.attr("label")("count"))
                              .attr("filter")(conjunction(conditions))
                              .attr("group_by")(model.attr("area"), model.attr("step_name"))
                              .attr("order_by")(model.attr("area"), count.attr("desc")())
                              .attr("all")();
        defect::Builder builder;
        for (nb::handle row : rows) {
            // By position: a row's "count" attribute is the tuple method of that name.
            nb::object area = row[0], step = row[1], n = row[2];
            const bool null_area = area.is_none();
            // A NULL area is passed as empty text with a flag, which lets the builder tell it from
            // an area that really is empty.
            builder.add(null_area ? std::string() : utf8(area), null_area, utf8(step), nb::cast<int64_t>(n));
        }
        defect::Table table = builder.finish();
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
        return ok(nb::str("DATA_VISUAL_DEFECT_SUCCESS"), data, nb::float_(start), nb::kwargs());
    });
}

}  // namespace orlith::py
