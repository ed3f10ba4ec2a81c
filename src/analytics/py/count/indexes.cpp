#include "py/count/indexes.hpp"

#include "edge/checked.hpp"
#include "py/host.hpp"

namespace orlith::analytics::py {

using namespace nb::literals;

namespace {

// engine -> quoted index name ("" for none). Read and written only with the GIL held, and never while
// asking the database, so two first requests at once may both ask; they get the same answer.
nb::object& known() {
    static nb::object* d = new nb::object(nb::module_::import_("weakref").attr("WeakKeyDictionary")());
    return *d;
}

std::string look_up(nb::handle engine, const ModelColumns& model) {
    nb::object table = model.table;
    nb::object indexes =
        host().inspect(engine).attr("get_indexes")(table.attr("name"), "schema"_a = table.attr("schema"));
    for (nb::handle ix : indexes) {
        nb::object columns = edge::getitem(ix, nb::str("column_names"));
        if (!edge::truth(columns) || !edge::equal(edge::getitem(columns, 0), nb::str("sernum"))) continue;
        // A partial or full-text index cannot serve every lookup.
        nb::object options = edge::dict_get(ix, nb::str("dialect_options"));
        bool plain = true;
        if (options.is_valid())
            for (nb::handle name : options)
                if (std::string_view(edge::utf8(name)).find("where") != std::string_view::npos) plain = false;
        nb::object type = edge::dict_get(ix, nb::str("type"));
        if (type.is_valid() && !type.is_none()) plain = false;
        nb::object name = edge::getitem(ix, nb::str("name"));
        if (!plain || name.is_none()) continue;
        nb::object quoted = engine.attr("dialect").attr("identifier_preparer").attr("quote")(name);
        return std::string(edge::utf8(quoted));
    }
    return {};
}

}  // namespace

std::string sernum_index(nb::handle db, const ModelColumns& model) {
    nb::object bind = db.attr("get_bind")(host().inspect(model.entity));
    nb::object engine = nb::getattr(bind, "engine", bind);
    nb::object hit = known().attr("get")(engine);
    if (!hit.is_none()) return std::string(edge::utf8(hit));
    std::string name = look_up(engine, model);
    edge::setitem(known(), engine, nb::str(name.data(), name.size()));
    return name;
}

}  // namespace orlith::analytics::py
