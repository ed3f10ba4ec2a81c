/*
 * Executes the prepared statement on the given session and fetches all rows at once.
 */
#include "counted_session.hpp"

namespace orlith::analytics::py {

nb::object run_counting(nb::handle db, Dialect dialect, nb::handle statement) {
    (void)dialect;
    return db.attr("execute")(statement).attr("all")();
}

}  // namespace orlith::analytics::py
