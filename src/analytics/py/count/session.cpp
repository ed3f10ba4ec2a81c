#include "py/count/session.hpp"

#include <initializer_list>
#include <utility>

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

namespace {

nb::object sql_text(const char* sql) {
    return host().text(sql);
}

nb::object run(nb::handle db, const char* sql) {
    return db.attr("execute")(sql_text(sql));
}
nb::object run(nb::handle db, const char* sql,
               std::initializer_list<std::pair<const char*, nb::handle>> params) {
    nb::dict values;
    for (const auto& [name, value] : params) values[name] = value;
    return db.attr("execute")(sql_text(sql), values);
}

// Settings of the connection for the time of one statement.
class Scoped {
public:
    Scoped(nb::handle db, Dialect dialect) : db_(db), dialect_(dialect) {
        switch (dialect_) {
            case Dialect::Sqlite:
            case Dialect::Clickhouse:  // its settings go with each statement
                break;
            case Dialect::Postgresql:
                old_ = run(db_, "SELECT current_setting('work_mem'), current_setting('jit', true)")
                           .attr("one")();
                run(db_,
                    "SELECT set_config('work_mem', '64MB', true) FROM pg_settings "
                    "WHERE name = 'work_mem' AND setting::bigint < 65536");
                if (!edge::getitem(old_, 1).is_none()) run(db_, "SELECT set_config('jit', 'off', true)");
                break;
            case Dialect::Mysql:
                old_ =
                    run(db_, "SELECT @@session.tmp_table_size, @@session.max_heap_table_size").attr("one")();
                run(db_,
                    "SET SESSION tmp_table_size = GREATEST(@@session.tmp_table_size, 268435456), "
                    "max_heap_table_size = GREATEST(@@session.max_heap_table_size, 268435456)");
                break;
        }
    }

    // After the statement failed: a PostgreSQL transaction is aborted and its local settings go with it.
    void restore(bool failed) {
        switch (dialect_) {
            case Dialect::Sqlite:
            case Dialect::Clickhouse:
                break;
            case Dialect::Postgresql:
                if (failed) break;
                run(db_, "SELECT set_config('work_mem', :w, true)", {{"w", edge::getitem(old_, 0)}});
                if (!edge::getitem(old_, 1).is_none())
                    run(db_, "SELECT set_config('jit', :j, true)", {{"j", edge::getitem(old_, 1)}});
                break;
            case Dialect::Mysql:
                run(db_, "SET SESSION tmp_table_size = :t, max_heap_table_size = :h",
                    {{"t", edge::getitem(old_, 0)}, {"h", edge::getitem(old_, 1)}});
                break;
        }
    }

private:
    nb::handle db_;
    Dialect dialect_;
    nb::object old_;
};

}  // namespace

nb::object run_counting(nb::handle db, Dialect dialect, nb::handle statement) {
    Scoped settings(db, dialect);
    nb::object rows;
    try {
        rows = db.attr("execute")(statement).attr("all")();
    } catch (nb::python_error&) {
        try {
            settings.restore(true);
        } catch (nb::python_error&) {
            // The statement's own failure is the one to report; a connection that cannot take the setting
            // back is broken and leaves the pool with that failure.
        }
        throw;
    }
    settings.restore(false);
    return rows;
}

}  // namespace orlith::analytics::py
