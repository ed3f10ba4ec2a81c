// Equality of a column with a text of the request, byte for byte on every database.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

class UnitSql;

class ExactText {
public:
    // The engine of `sql` decides how texts are compared.
    explicit ExactText(const UnitSql& sql);

    // column == value. MariaDB's and MySQL's usual collations fold case and pad blanks, so there the exact
    // texts (engine.hpp) are compared as well; the plain comparison stays, so that an index on the column
    // still serves it.
    nb::object eq(nb::handle column, nb::handle value) const;
    // The same for the column with null read as "" (null and "" are one area, machine or product type).
    nb::object key_eq(nb::handle column, nb::handle value) const;

private:
    const UnitSql& sql_;
    bool folds_;
};

}  // namespace orlith::analytics::py
