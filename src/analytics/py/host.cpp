/*
 * Imports the host application, web framework, ORM and runtime modules and keeps the objects
 * needed from them in one Host. bind_host must have finished before the first call of host(),
 * which dereferences the pointer without a test. After that the same instance serves all callers.
 */
#include "py/host.hpp"

#include "py/request/datetime_fields.hpp"

namespace orlith::analytics::py {

namespace {
// Lives as long as the process: the objects must not be released after the interpreter is gone.
Host* g_host = nullptr;
}  // namespace

void bind_host() {
    auto* h = new Host();
    nb::module_ test_data = nb::module_::import_("orlith.models.dutlab.test_data");
    nb::module_ i18n = nb::module_::import_("orlith.i18n");
    h->TestData = test_data.attr("TestData");
    h->get_lang_from_request = i18n.attr("get_lang_from_request");
    h->get_message = i18n.attr("get_message");

    nb::module_ flask = nb::module_::import_("flask");
    h->Blueprint = flask.attr("Blueprint");
    h->request = flask.attr("request");
    h->jsonify = flask.attr("jsonify");

    nb::module_ sa = nb::module_::import_("sqlalchemy");
    h->and_ = sa.attr("and_");
    h->func = sa.attr("func");
    h->distinct = sa.attr("distinct");
    h->select = sa.attr("select");
    h->case_ = sa.attr("case");
    h->exists = sa.attr("exists");
    h->or_ = sa.attr("or_");
    h->literal = sa.attr("literal");
    h->literal_column = sa.attr("literal_column");
    h->inspect = sa.attr("inspect");
    h->cast = sa.attr("cast");
    h->text = sa.attr("text");
    h->ClauseAdapter = nb::module_::import_("sqlalchemy.sql.util").attr("ClauseAdapter");
    h->union_all = sa.attr("union_all");
    h->null = sa.attr("null");
    h->type_coerce = sa.attr("type_coerce");
    h->tuple_ = sa.attr("tuple_");
    h->Table = sa.attr("Table");
    h->DateTime = sa.attr("DateTime");
    h->Integer = sa.attr("Integer");
    h->String = sa.attr("String");
    h->TypeDecorator = sa.attr("TypeDecorator");
    h->NullType = nb::module_::import_("sqlalchemy.types").attr("NullType");
    // The leading underscore marks an internal name of SQLAlchemy: should it disappear there, this
    // lookup throws and binding fails as a whole.
    h->sqlite_datetime_format =
        nb::module_::import_("sqlalchemy.dialects.sqlite").attr("DATETIME").attr("_storage_format");
    h->current_app = flask.attr("current_app");

    nb::module_ dt = nb::module_::import_("datetime");
    h->datetime = dt.attr("datetime");
    h->timedelta = dt.attr("timedelta");
    h->print_exception = nb::module_::import_("traceback").attr("print_exception");
    // Treats a run of blanks, commas and semicolons as one separator, so "a, b;c" splits into a, b
    // and c.
    h->separators = nb::module_::import_("re").attr("compile")(R"([\s,;]+)");
    h->defaultdict = nb::module_::import_("collections").attr("defaultdict");
    h->partial = nb::module_::import_("functools").attr("partial");

    bind_datetime_api();
    // Published last: when an import or attribute lookup above throws, g_host keeps its former
    // value and host() cannot hand out a half-filled Host.
    g_host = h;
}

const Host& host() {
    return *g_host;
}

}  // namespace orlith::analytics::py
