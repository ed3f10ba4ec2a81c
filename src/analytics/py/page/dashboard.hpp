// The dashboard route group: one page that draws bp's answers, and the page's files.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

// Binds the framework pieces the page needs and the group whose root holds the page's files.
void bind_dashboard(nb::handle group);

// GET "/": the page, with the API base and the host's language filled in.
nb::object dashboard_page();
// GET "/dashboard-static/<path:filename>" (not "/static", which the app itself serves): a file of the page;
// cached for a year when the URL carries its version.
nb::object dashboard_asset(nb::handle filename);
// Run at each registration of the group: keeps the `api_base` option the host passed, if any.
void dashboard_registered(nb::handle state);

}  // namespace orlith::analytics::py
