/*
 * Takes a session from the host's generator and later advances it to finish.
 */
#include "py/request/db_session.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

nb::object DbSession::open() {
    gen_ = edge::call(edge::getattr(edge::call(host().TestData), "get_db"));
    nb::object session = edge::next(gen_);
    if (!session.is_valid()) edge::raise(PyExc_StopIteration);
    return session;
}

void DbSession::release() {
    if (!gen_.is_valid()) return;
    // Moved out first, so a second release does nothing even if advancing throws.
    nb::object gen = std::move(gen_);
    edge::next(gen);
}

}  // namespace orlith::analytics::py
