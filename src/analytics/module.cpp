/*
 * Builds the Python module passrate_api at import: it binds the C++ functions as module attributes
 * and attaches the handlers to two Blueprints. The host is bound first, because both groups are
 * created through api::host(). Functions are defined on the module before anything looks them up
 * with m.attr, so the order of the statements matters. The data group answers POST requests; the
 * dashboard group serves a page and its assets over GET and is exposed separately for the host to
 * mount.
 */
#include <nanobind/nanobind.h>

#include "core/field_bounds.hpp"
#include "py/host.hpp"
#include "py/page/dashboard.hpp"
#include "py/page/headers.hpp"
#include "py/questions/routes.hpp"
#include "py/request/bounds.hpp"
#include "py/request/conditions.hpp"
#include "py/request/envelope.hpp"
#include "py/request/request.hpp"
#include "py/routes/helpers.hpp"
#include "py/routes/routes.hpp"
#include "py/stream/bucket_labels.hpp"

namespace nb = nanobind;
using namespace nb::literals;
namespace api = orlith::analytics::py;

NB_MODULE(passrate_api, m) {
    m.doc() = "Yield analytics route group \"data_visual\"";
    // Host objects are held for the life of the process on purpose.
    nb::set_leak_warnings(false);
    api::bind_host();

    nb::object bp = api::host().Blueprint("data_visual", m.attr("__name__"));
    m.attr("bp") = bp;

    // Arguments marked .none() let a Python None through to the C++ function, which has to deal
    // with it itself.
    m.def("_ok", &api::ok, "msg_key"_a.none(), "data"_a.none(), "start"_a.none(), "kwargs"_a);
    m.def("_err", &api::err, "msg_key"_a.none(), "start"_a.none(), "http"_a.none() = 400, "kwargs"_a);
    m.def("_parse_datetime", &api::parse_datetime, "time_str"_a.none(), "is_end"_a.none() = false);
    m.def("_split_multi_values", &api::split_multi_values, "value"_a.none());
    m.def("_build_filter_conditions", &api::build_filter_conditions, "start_time"_a.none(),
          "end_time"_a.none(), "duttype"_a.none(), "machine"_a.none(), "area"_a.none());
    m.def("_bucket_time_point", &api::bucket_time_point, "created_at"_a.none(), "time_unit"_a.none());
    m.def("_bucket_hour", &api::bucket_hour, "created_at"_a.none());
    m.def("_get_time_unit_filter", &api::get_time_unit_filter, "created_at"_a.none(), "time_unit"_a.none());
    m.def("_compute_yield_by_sn_area", &api::compute_yield_by_sn_area, "records"_a.none(),
          "bucket_fn"_a.none());
    m.def("_calculate_fpy", &api::calculate_fpy, "sn_data_by_area"_a.none());
    m.def("_calculate_overall", &api::calculate_overall, "sn_data_by_area"_a.none());
    // Has to follow the two definitions above: the labellers are passed as the function objects
    // now stored on the module, and those attributes do not exist earlier.
    api::register_labelers(m.attr("_bucket_time_point"), m.attr("_bucket_hour"));

    // A text field beyond these bounds answers the 400 envelope (bounded<handler>).
    m.attr("MAX_FIELD_VALUES") = orlith::analytics::core::kMaxFieldValues;
    m.attr("MAX_FIELD_CHARS") = orlith::analytics::core::kMaxFieldChars;
    m.def("get_options", &api::bounded<api::get_options>);
    m.def("get_overall_data", &api::bounded<api::get_overall_data>);
    m.def("get_hourly_data", &api::bounded<api::get_hourly_data>);
    m.def("get_defect_data", &api::bounded<api::get_defect_data>);
    m.def("get_pareto_data", &api::bounded<api::get_pareto_data>);
    m.def("get_station_data", &api::bounded<api::get_station_data>);
    m.def("get_retest_data", &api::bounded<api::get_retest_data>);
    m.def("get_units_data", &api::bounded<api::get_units_data>);
    m.def("get_unit_records", &api::bounded<api::get_unit_records>);
    m.def("get_area_order", &api::bounded<api::get_area_order>);
    const char* const routes[][2] = {{"/options", "get_options"},      {"/overall", "get_overall_data"},
                                     {"/hourly", "get_hourly_data"},   {"/defect", "get_defect_data"},
                                     {"/pareto", "get_pareto_data"},   {"/stations", "get_station_data"},
                                     {"/retest", "get_retest_data"},   {"/units", "get_units_data"},
                                     {"/records", "get_unit_records"}, {"/area_order", "get_area_order"}};
    // route(...) returns a decorator, and the second call applies it to the bound handler. A name
    // in the table without a matching m.def above raises AttributeError and makes the import fail.
    for (const auto& [path, handler] : routes)
        bp.attr("route")(path, "methods"_a = nb::make_tuple("POST"))(m.attr(handler));
    m.def("_answer_headers", &api::answer_headers, "response"_a.none());
    // A Blueprint's after_request hook runs only for requests that the same group handles, which
    // is why the dashboard below registers the function again for itself.
    bp.attr("after_request")(m.attr("_answer_headers"));

    // The opt-in page: a second group, mounted where the host wants it, that draws bp's answers.
    nb::object dashboard = api::host().Blueprint("dashboard", m.attr("__name__"));
    m.attr("dashboard") = dashboard;
    api::bind_dashboard(dashboard);
    m.def("_dashboard_page", &api::dashboard_page);
    m.def("_dashboard_asset", &api::dashboard_asset, "filename"_a.none());
    m.def("_dashboard_registered", &api::dashboard_registered, "state"_a.none());
    // The explicit endpoint names the route "dashboard.page"; without it the name would come from
    // the function, _dashboard_page. URLs built by endpoint depend on this text.
    dashboard.attr("route")("/", "methods"_a = nb::make_tuple("GET"),
                            "endpoint"_a = "page")(m.attr("_dashboard_page"));
    dashboard.attr("route")("/dashboard-static/<path:filename>", "methods"_a = nb::make_tuple("GET"),
                            "endpoint"_a = "asset")(m.attr("_dashboard_asset"));
    // The recorded callback runs when the dashboard is registered on an application, not during
    // this import.
    dashboard.attr("record")(m.attr("_dashboard_registered"));
    dashboard.attr("after_request")(m.attr("_answer_headers"));
}
