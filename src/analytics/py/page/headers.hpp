// Headers every answer of the route groups carries.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

void set_header(nb::handle response, const char* name, const char* value);

// after_request of bp and of the page's group: no content sniffing, and no path or query of the page
// (its filters) in the Referer of requests to other origins.
nb::object answer_headers(nb::handle response);

}  // namespace orlith::analytics::py
