/*
 * Writes response headers through the response's own headers mapping; the hook adds two fixed ones
 * and hands the same response object back.
 */
#include "py/page/headers.hpp"

#include "edge/checked.hpp"

namespace orlith::analytics::py {

void set_header(nb::handle response, const char* name, const char* value) {
    edge::setitem(edge::getattr(response, "headers"), nb::str(name), nb::str(value));
}

nb::object answer_headers(nb::handle response) {
    set_header(response, "X-Content-Type-Options", "nosniff");
    set_header(response, "Referrer-Policy", "same-origin");
    return nb::borrow(response);
}

}  // namespace orlith::analytics::py
