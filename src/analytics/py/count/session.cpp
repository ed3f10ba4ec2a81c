#include "py/count/session.hpp"

namespace orlith::analytics::py {

nb::object run_counting(nb::handle db, const Engine& engine, nb::handle statement) {
    nb::object saved = engine.begin(db);
    nb::object rows;
    try {
        rows = db.attr("execute")(statement).attr("all")();
    } catch (nb::python_error&) {
        try {
            engine.end(db, saved, true);
        } catch (nb::python_error&) {
            // The statement's own failure is the one to report; a connection that cannot take the setting
            // back is broken and leaves the pool with that failure.
        }
        throw;
    }
    engine.end(db, saved, false);
    return rows;
}

}  // namespace orlith::analytics::py
