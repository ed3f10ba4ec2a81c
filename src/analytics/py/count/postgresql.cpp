// PostgreSQL: texts compared under the C collation (the bytes; also for a nondeterministic column
// collation), and the failures joined to their groups by hash. The joins and aggregations are kept to
// hashing by the statement's settings, so a table the planner believes tiny (never analyzed, or analyzed
// while small) is not walked once per failure.
#include "edge/checked.hpp"
#include "py/count/engine.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

namespace {

// work_mem: the hash tables of a month stay in memory. jit: compiling the plan's expressions cost more than
// running them. The rest keep every join a hash join and every grouping a hash aggregate whatever the row
// estimates say; a hash aggregate spills to disk past work_mem only from version 13 on, so before that
// sorting stays allowed.
constexpr const char* kRead =
    "SELECT current_setting('work_mem'), current_setting('jit', true), current_setting('enable_nestloop'), "
    "current_setting('enable_mergejoin'), current_setting('enable_sort'), "
    "current_setting('server_version_num')::int >= 130000";
constexpr const char* kSet =
    "SELECT CASE WHEN (SELECT setting::bigint FROM pg_settings WHERE name = 'work_mem') < 65536 "
    "THEN set_config('work_mem', '64MB', true) END, "
    "CASE WHEN CAST(:jit AS boolean) THEN set_config('jit', 'off', true) END, set_config('enable_nestloop', "
    "'off', true), "
    "set_config('enable_mergejoin', 'off', true), CASE WHEN CAST(:spills AS boolean) THEN "
    "set_config('enable_sort', 'off', true) END";
constexpr const char* kPutBack =
    "SELECT set_config('work_mem', :w, true), CASE WHEN CAST(:j AS text) IS NOT NULL THEN set_config('jit', "
    ":j, true) END, "
    "set_config('enable_nestloop', :nl, true), set_config('enable_mergejoin', :mj, true), "
    "set_config('enable_sort', :so, true)";

class Postgresql final : public Engine {
public:
    Dialect dialect() const override { return Dialect::Postgresql; }

    nb::object exact(nb::handle text) const override { return nb::borrow(text).attr("collate")("C"); }

    nb::object unit_time(nb::handle extreme, TimeCut cut) const override {
        if (cut == TimeCut::Raw) return nb::borrow(extreme);
        return host().func.attr("to_char")(extreme, cut == TimeCut::Hour ? "YYYY-MM-DD HH24" : "YYYY-MM-DD");
    }

    Shape shape(nb::handle, const ModelColumns&) const override { return Shape{Shape::FailureJoin, {}}; }

    nb::object begin(nb::handle db) const override {
        nb::object old = run_sql(db, kRead).attr("one")();
        nb::dict p;
        p["jit"] = nb::bool_(!edge::getitem(old, 1).is_none());
        p["spills"] = edge::getitem(old, 5);
        run_sql(db, kSet, p);
        return old;
    }

    // After a failure the transaction is aborted, and its local settings go with it.
    void end(nb::handle db, nb::handle old, bool failed) const override {
        if (failed) return;
        nb::dict p;
        const char* names[] = {"w", "j", "nl", "mj", "so"};
        for (int i = 0; i < 5; ++i) p[names[i]] = edge::getitem(old, i);
        run_sql(db, kPutBack, p);
    }
};

}  // namespace

const Engine& postgresql_engine() {
    static const Postgresql engine;
    return engine;
}

}  // namespace orlith::analytics::py
