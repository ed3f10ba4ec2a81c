// What every handler shares: the body and its fields, time texts, filter texts, the answer envelope,
// the database session and the guarded block.
#pragma once

#include <nanobind/nanobind.h>

#include <functional>

namespace orlith::py {

namespace nb = nanobind;

// Seconds since the epoch, as the runtime's wall clock.
double wall_clock();

// request.json, an empty value read as an empty mapping.
nb::object read_body();
// body.get(name, default): a body that is no mapping fails as it would in the runtime.
nb::object field(nb::handle body, const char* name, nb::handle fallback);

nb::object parse_datetime(nb::handle time_str, nb::handle is_end);
nb::list split_multi_values(nb::handle value);

nb::object ok(nb::handle msg_key, nb::handle data, nb::handle start, const nb::kwargs& kwargs);
nb::object err(nb::handle msg_key, nb::handle start, nb::handle http, const nb::kwargs& kwargs);
nb::object err_answer(const char* msg_key, double start, int http);

// The host's session generator: the first item is the session; advancing it once more lets the host
// finish with it.
class DbSession {
public:
    DbSession() = default;
    DbSession(const DbSession&) = delete;
    DbSession& operator=(const DbSession&) = delete;
    // Makes the generator, then takes the session from it.
    nb::object open();
    // Advances the generator once more when it exists; its end is expected, other failures propagate.
    void release();

private:
    nb::object gen_;
};

// Runs body inside the guarded block: any Exception becomes the 500 error envelope (after its trace on
// standard error, headed by `where`, when print_trace), and the session is released once the answer is built.
nb::object guarded(const char* where, double start, bool print_trace,
                   const std::function<nb::object(DbSession&)>& body);

}  // namespace orlith::py
