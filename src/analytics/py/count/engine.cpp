#include "py/count/engine.hpp"

#include <string_view>

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

// One per database, in their files.
const Engine& sqlite_engine();
const Engine& postgresql_engine();
const Engine& mariadb_engine();
const Engine& mysql_engine();

nb::object Engine::readable(nb::handle) const {
    // An invalid object, not Python's None, is what means no condition; is_valid() tells the two
    // apart.
    return nb::object();
}

nb::object Engine::row_time(nb::handle at, TimeCut) const {
    return nb::borrow(at);
}

nb::object Engine::unit_time(nb::handle extreme, TimeCut) const {
    return nb::borrow(extreme);
}

nb::object Engine::many_groups(nb::handle select) const {
    return nb::borrow(select);
}

nb::object Engine::hinted_join(nb::handle select, nb::handle, const Shape&) const {
    return nb::borrow(select);
}

const Engine* engine_of_dialect(nb::handle sa_dialect) {
    const std::string_view name = edge::utf8(sa_dialect.attr("name"));
    if (name == "sqlite") return &sqlite_engine();
    if (name == "postgresql") return &postgresql_engine();
    if (name == "mysql" || name == "mariadb")
        return edge::truth(nb::getattr(sa_dialect, "is_mariadb", nb::bool_(false))) ? &mariadb_engine()
                                                                                    : &mysql_engine();
    return nullptr;
}

nb::object session_dialect(nb::handle db) {
    nb::object mapper = host().inspect(host().TestData);
    nb::object dialect = db.attr("get_bind")(mapper).attr("dialect");
    // The MySQL dialect learns that its server is MariaDB only on its engine's first connection: until
    // then it says MySQL, and the first request of a process would run MySQL's statements on MariaDB. The
    // session's connection, which the statements take next anyway, makes that first connection.
    if (edge::utf8(dialect.attr("name")) == "mysql" &&
        nb::getattr(dialect, "server_version_info", nb::none()).is_none()) {
        nb::dict bind;
        bind["mapper"] = mapper;
        dialect = db.attr("connection")("bind_arguments"_a = bind).attr("dialect");
    }
    return dialect;
}

const Engine* engine_of(nb::handle db) {
    return engine_of_dialect(session_dialect(db));
}

namespace {

// Any other database: its own comparison of texts, standard window functions, no settings.
class Generic final : public Engine {
public:
    Dialect dialect() const override { return Dialect::Other; }
    nb::object exact(nb::handle text) const override { return nb::borrow(text); }
    Shape shape(nb::handle, const ModelColumns&) const override { return Shape{Shape::FailingUnits, {}}; }
    nb::object begin(nb::handle) const override { return nb::none(); }
    void end(nb::handle, nb::handle, bool) const override {}
};

}  // namespace

const Engine& generic_engine() {
    static const Generic engine;
    return engine;
}

nb::object run_sql(nb::handle db, const char* sql) {
    return db.attr("execute")(host().text(sql));
}

nb::object run_sql(nb::handle db, const char* sql, nb::handle params) {
    return db.attr("execute")(host().text(sql), params);
}

}  // namespace orlith::analytics::py
