#include "py/stream/record_fields.hpp"

#include "edge/checked.hpp"

namespace orlith::analytics::py {

namespace {

const char* const kNames[4] = {"created_at", "sernum", "area", "result"};

PyObject* interned(const char* name) {
    return edge::checked(PyUnicode_InternFromString(name)).release().ptr();  // held for the process's life
}

PyObject* key_map_name() {
    static PyObject* s = interned("_key_to_index");
    return s;
}

PyObject* values_name() {
    static PyObject* s = interned("_data");
    return s;
}

// The ORM's row class, when its attribute reads all take the __getattr__ path for our names, with the
// descriptors of its key map and values (read straight through them: the class has no instance dict).
struct OrmRow {
    PyTypeObject* type = nullptr;
    PyObject* key_map = nullptr;
    PyObject* values = nullptr;
};

const OrmRow& orm_row() {
    static OrmRow row = [] {
        OrmRow out;
        try {
            nb::object cls = nb::module_::import_("sqlalchemy.engine.row").attr("Row");
            auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
            for (const char* name : kNames)
                if (edge::hasattr(cls, name)) return out;
            if (type->tp_dictoffset != 0) return out;
            // Read on the class, a member descriptor gives itself.
            nb::object key_map = cls.attr(nb::handle(key_map_name()));
            nb::object values = cls.attr(nb::handle(values_name()));
            for (nb::handle d : {nb::handle(key_map), nb::handle(values)})
                if (!Py_TYPE(d.ptr())->tp_descr_get || !PyDescr_IsData(d.ptr())) return out;
            out = OrmRow{type, key_map.release().ptr(), values.release().ptr()};  // held for good
            cls.release();
        } catch (nb::python_error&) {
        }
        return out;
    }();
    return row;
}

// A slot of the row; unset when the slot is empty (the ordinary read then says why).
nb::object read_member(PyObject* descr, PyObject* record) {
    PyObject* v = Py_TYPE(descr)->tp_descr_get(descr, record, reinterpret_cast<PyObject*>(Py_TYPE(record)));
    if (!v) edge::clear_expected(PyExc_AttributeError);
    return nb::steal(v);
}

}  // namespace

FieldReader::FieldReader() : row_type_(orm_row().type) {
    for (int i = 0; i < 4; ++i) names_[i] = edge::checked(PyUnicode_InternFromString(kNames[i]));
}

bool FieldReader::fast_row(nb::handle record) {
    if (!row_type_ || Py_TYPE(record.ptr()) != row_type_) return false;
    if (record.is(last_record_) && values_.is_valid()) return true;
    nb::object key_map = read_member(orm_row().key_map, record.ptr());
    if (!key_map.is_valid()) return false;
    if (!key_map.is(key_map_)) {
        if (!PyDict_CheckExact(key_map.ptr())) return false;
        for (int i = 0; i < 4; ++i) {
            nb::object idx = edge::dict_get(key_map, names_[i]);
            if (!idx.is_valid() || !PyLong_CheckExact(idx.ptr())) return false;
            pos_[i] = PyLong_AsSsize_t(idx.ptr());
            if (pos_[i] < 0) {
                if (PyErr_Occurred()) edge::clear_expected(PyExc_OverflowError);  // no position either
                return false;
            }
        }
        key_map_ = std::move(key_map);
    }
    values_ = read_member(orm_row().values, record.ptr());
    if (!values_.is_valid() || !PyTuple_CheckExact(values_.ptr())) return false;
    for (Py_ssize_t p : pos_)
        if (p >= PyTuple_GET_SIZE(values_.ptr())) return false;
    last_record_ = nb::borrow(record);
    return true;
}

nb::object FieldReader::get(nb::handle record, int field) {
    if (fast_row(record)) return nb::borrow(PyTuple_GET_ITEM(values_.ptr(), pos_[field]));
    last_record_.reset();
    return edge::getattr(record, names_[field].ptr());
}

nb::object row_values(nb::handle row) {
    const OrmRow& orm = orm_row();
    if (!orm.type || Py_TYPE(row.ptr()) != orm.type) return nb::object();
    nb::object values = read_member(orm.values, row.ptr());
    if (!values.is_valid() || !PyTuple_CheckExact(values.ptr()) || PyTuple_GET_SIZE(values.ptr()) < 4)
        return nb::object();
    return values;
}

}  // namespace orlith::analytics::py
