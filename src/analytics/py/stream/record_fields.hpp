// Reading the four fields of a record.
//
// An ORM result row answers an attribute read only after the ordinary lookup has failed, through its
// __getattr__, which looks the name up in the row's key map and takes that item of its values; the failed
// lookup costs more than everything else the classification does. Rows of that exact class are therefore
// read the way their __getattr__ reads them; every other record, and a row whose key map lacks a name,
// goes through the ordinary attribute read.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::analytics::py {

namespace nb = nanobind;

enum Field { kCreatedAt = 0, kSernum = 1, kArea = 2, kResult = 3 };

class FieldReader {
public:
    FieldReader();
    // One field of a record, as record.<name> gives it.
    nb::object get(nb::handle record, int field);

private:
    bool fast_row(nb::handle record);

    nb::object names_[4];
    PyTypeObject* row_type_ = nullptr;
    nb::object key_map_;  // the key map the cached positions belong to
    Py_ssize_t pos_[4] = {-1, -1, -1, -1};
    nb::object last_record_;  // held, so its address cannot come back as another record
    nb::object values_;       // values of last_record_
};

// The values of a result row in select order, or an invalid object for anything else.
nb::object row_values(nb::handle row);

}  // namespace orlith::analytics::py
