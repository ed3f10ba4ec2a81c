#include "rows.hpp"

namespace orlith::py {

namespace {

const char* const kNames[4] = {"created_at", "sernum", "area", "result"};

PyObject* interned(const char* name) {
    PyObject* s = PyUnicode_InternFromString(name);
    if (!s) throw nb::python_error();
    return s;  // held for the process's life
}

PyObject* key_map_name() {
    static PyObject* s = interned("_key_to_index");
    return s;
}

PyObject* values_name() {
    static PyObject* s = interned("_data");
    return s;
}

// The ORM's row class, when its attribute reads all take the __getattr__ path for our names.
PyTypeObject* orm_row_type() {
    static PyTypeObject* type = [] () -> PyTypeObject* {
        try {
            nb::object row = nb::module_::import_("sqlalchemy.engine.row").attr("Row");
            for (const char* name : kNames)
                if (PyObject_HasAttrString(row.ptr(), name)) return nullptr;
            if (!PyObject_HasAttrString(row.ptr(), "_key_to_index") || !PyObject_HasAttrString(row.ptr(), "_data"))
                return nullptr;
            return reinterpret_cast<PyTypeObject*>(row.release().ptr());  // held for the process's life
        } catch (nb::python_error&) {
            return nullptr;
        }
    }();
    return type;
}

}  // namespace

FieldReader::FieldReader() : row_type_(orm_row_type()) {
    for (int i = 0; i < 4; ++i) names_[i] = nb::steal(PyUnicode_InternFromString(kNames[i]));
}

bool FieldReader::fast_row(nb::handle record) {
    if (!row_type_ || Py_TYPE(record.ptr()) != row_type_) return false;
    if (record.is(last_record_) && values_.is_valid()) return true;
    PyObject* map = PyObject_GetAttr(record.ptr(), key_map_name());
    if (!map) {
        PyErr_Clear();
        return false;
    }
    nb::object key_map = nb::steal(map);
    if (!key_map.is(key_map_)) {
        if (!PyDict_CheckExact(map)) return false;
        for (int i = 0; i < 4; ++i) {
            PyObject* idx = PyDict_GetItemWithError(map, names_[i].ptr());
            if (!idx) {
                if (PyErr_Occurred()) throw nb::python_error();
                return false;
            }
            pos_[i] = PyLong_AsSsize_t(idx);
            if (pos_[i] < 0) {
                PyErr_Clear();
                return false;
            }
        }
        key_map_ = std::move(key_map);
    }
    PyObject* values = PyObject_GetAttr(record.ptr(), values_name());
    if (!values) {
        PyErr_Clear();
        return false;
    }
    values_ = nb::steal(values);
    if (!PyTuple_CheckExact(values)) return false;
    for (Py_ssize_t p : pos_)
        if (p >= PyTuple_GET_SIZE(values)) return false;
    last_record_ = nb::borrow(record);
    return true;
}

nb::object FieldReader::get(nb::handle record, int field) {
    if (fast_row(record)) return nb::borrow(PyTuple_GET_ITEM(values_.ptr(), pos_[field]));
    last_record_.reset();
    PyObject* v = PyObject_GetAttr(record.ptr(), names_[field].ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object row_values(nb::handle row) {
    PyTypeObject* type = orm_row_type();
    if (!type || Py_TYPE(row.ptr()) != type) return nb::object();
    PyObject* values = PyObject_GetAttr(row.ptr(), values_name());
    if (!values) {
        PyErr_Clear();
        return nb::object();
    }
    nb::object out = nb::steal(values);
    if (!PyTuple_CheckExact(values) || PyTuple_GET_SIZE(values) < 4) return nb::object();
    return out;
}

}  // namespace orlith::py
