#include "py/stream/query.hpp"

#include <string>

#include "edge/checked.hpp"
#include "py/count/engine.hpp"
#include "py/host.hpp"
#include "py/request/conditions.hpp"
#include "py/stream/record_fields.hpp"
#include "py/stream/text_form.hpp"

namespace orlith::analytics::py {

namespace {

// Rows of the trend queries arrive in chunks of this size: memory stays bounded on long windows, and
// small chunks keep the rows in flight out of the collector's older generations.
constexpr int kChunkRows = 2000;

nb::object column(const char* name) {
    return edge::getattr(host().TestData, name);
}

// A time the database cannot read is no time, as in the counting statements.
nb::object readable_only(nb::handle db, nb::object query) {
    if (const Engine* engine = engine_of(db))
        if (nb::object readable = engine->readable(column("created_at")); readable.is_valid())
            return query.attr("filter")(readable);
    return query;
}

}  // namespace

void feed_window(nb::handle db, nb::handle conditions, Window& window) {
    nb::handle model = host().TestData;
    nb::object query =
        db.attr("query")(model)
            .attr("with_entities")(column("created_at"), column("sernum"), column("area"), column("result"))
            .attr("filter")(conjunction(conditions))
            .attr("order_by")(column("created_at"));
    query = readable_only(db, query);
    // Records of equal time follow their ids, as the counting statement takes them.
    if (edge::hasattr(model, "id")) query = query.attr("order_by")(column("id"));
    query = query.attr("yield_per")(kChunkRows);
    for (nb::handle row : query) {
        nb::object values = row_values(row);
        window.add([&](int i) {
            if (values.is_valid()) return nb::borrow(PyTuple_GET_ITEM(values.ptr(), i));
            return edge::getitem(row, static_cast<Py_ssize_t>(i));
        });
    }
    window.finish();
}

nb::object options_query(nb::handle db, nb::handle start_time, nb::handle end_time) {
    nb::object query = db.attr("query")(host().TestData);
    nb::object created_at = column("created_at");
    if (edge::truth(start_time))
        query = query.attr("filter")(edge::compare_object(created_at, start_time, Py_GE));
    if (edge::truth(end_time))
        query = query.attr("filter")(edge::compare_object(created_at, end_time, Py_LE));
    // A bound leaves out a null time, and so a time the database cannot read.
    if (edge::truth(start_time) || edge::truth(end_time)) query = readable_only(db, query);
    return query;
}

nb::list option_values(nb::handle query, const char* name) {
    nb::object col = column(name);
    nb::object rows = query.attr("with_entities")(host().distinct(col))
                          .attr("filter")(col.attr("isnot")(nb::none()))
                          .attr("all")();
    nb::list out;
    for (nb::handle row : rows) {
        nb::object value = edge::getitem(row, nb::int_(0));
        if (!edge::truth(value)) continue;
        out.append(text_form(value));
    }
    return out;
}

core::DefectTable defect_table(nb::handle db, nb::handle conditions) {
    nb::list all = nb::borrow<nb::list>(edge::checked(PySequence_List(conditions.ptr())));
    if (const Engine* engine = engine_of(db))
        if (nb::object readable = engine->readable(column("created_at")); readable.is_valid())
            all.append(readable);
    all.append(edge::compare_object(column("result"), nb::str("FAIL"), Py_EQ));
    all.append(column("step_name").attr("isnot")(nb::none()));
    nb::object area = column("area"), step = column("step_name");
    nb::object count = host().func.attr("count")(column("id"));
    nb::object rows = db.attr("query")(host().TestData)
                          .attr("with_entities")(area, step, count.attr("label")("count"))
                          .attr("filter")(conjunction(all))
                          .attr("group_by")(area, step)
                          .attr("order_by")(area, count.attr("desc")())
                          .attr("all")();
    core::DefectBuilder builder;
    for (nb::handle row : rows) {
        // By position: a row's "count" attribute is the tuple method of that name.
        nb::object a = edge::getitem(row, nb::int_(0)), s = edge::getitem(row, nb::int_(1));
        nb::object n = edge::getitem(row, nb::int_(2));
        const bool null_area = a.is_none();
        builder.add(null_area ? std::string() : text_form_utf8(a), null_area, text_form_utf8(s),
                    nb::cast<int64_t>(n));
    }
    return builder.finish();
}

}  // namespace orlith::analytics::py
