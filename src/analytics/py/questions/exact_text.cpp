#include "py/questions/exact_text.hpp"

#include "edge/checked.hpp"
#include "py/questions/unit_sql.hpp"

namespace orlith::analytics::py {

ExactText::ExactText(const UnitSql& sql) : sql_(sql), folds_(sql.engine().dialect() == Dialect::Mysql) {}

nb::object ExactText::eq(nb::handle column, nb::handle value) const {
    nb::object plain = edge::compare_object(column, value, Py_EQ);
    if (!folds_) return plain;
    nb::list both;
    both.append(plain);
    both.append(edge::compare_object(sql_.engine().exact(column), value, Py_EQ));
    return sql_.all_of(both);
}

nb::object ExactText::key_eq(nb::handle column, nb::handle value) const {
    // Only "" stands for null too; any other text is compared with the column itself, which an index on
    // it can serve.
    if (edge::truth(value)) return eq(column, value);
    return eq(sql_.text_key(column), value);
}

}  // namespace orlith::analytics::py
