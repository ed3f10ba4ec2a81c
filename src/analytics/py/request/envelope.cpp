/*
 * Builds the four-key answer dictionary and passes it to the host's jsonify. The handlers' entry
 * points ok_answer and err_answer wrap C++ values and call ok and err with no message arguments. A
 * success is the bare response; an error is a (response, status) tuple whose data is None.
 */
#include "py/request/envelope.hpp"

#include "edge/clock.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

namespace {

nb::dict envelope(bool status, nb::handle msg_key, nb::handle data, nb::handle start,
                  const nb::kwargs& kwargs) {
    const Host& h = host();
    nb::object lang = h.get_lang_from_request(h.request);
    nb::object message = h.get_message(msg_key, lang, **kwargs);
    // start must be seconds on the same clock as wall_clock: a start of 100.0 read at 100.25 is
    // reported as "the request cost 0.25s".
    nb::object elapsed = nb::float_(edge::wall_clock()) - start;
    nb::dict out;
    out["status"] = nb::bool_(status);
    out["message"] = message;
    out["time"] = nb::str("the request cost {}s").format(elapsed);
    out["data"] = data;
    return out;
}

}  // namespace

nb::object ok(nb::handle msg_key, nb::handle data, nb::handle start, const nb::kwargs& kwargs) {
    return host().jsonify(envelope(true, msg_key, data, start, kwargs));
}

nb::object err(nb::handle msg_key, nb::handle start, nb::handle http, const nb::kwargs& kwargs) {
    nb::object response = host().jsonify(envelope(false, msg_key, nb::none(), start, kwargs));
    return nb::make_tuple(response, http);
}

nb::object err_answer(const char* msg_key, double start, int http) {
    return err(nb::str(msg_key), nb::float_(start), nb::int_(http), nb::kwargs());
}

nb::object ok_answer(const char* msg_key, nb::handle data, double start) {
    return ok(nb::str(msg_key), data, nb::float_(start), nb::kwargs());
}

}  // namespace orlith::analytics::py
