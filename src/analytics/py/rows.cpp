/*
 * Reads four named fields from a record, going straight to the value tuple when the record is
 * exactly a SQLAlchemy Row and through ordinary attribute access otherwise. The class is probed
 * once per process, and FieldReader and row_values share the result. FieldReader keeps the last
 * key map with the positions taken from it, and the last record with its values, so rows sharing a
 * key map need one position lookup and several fields of one row need one tuple read. row_values
 * leaves names aside and hands out the whole tuple for reading by position.
 */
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

// The ORM's row class, when its attribute reads all take the __getattr__ path for our names, with the
// descriptors of its key map and values (read straight through them: the class has no instance dict).
struct OrmRow {
    PyTypeObject* type = nullptr;
    PyObject* key_map = nullptr;
    PyObject* values = nullptr;
};

const OrmRow& orm_row() {
    // Runs once; an early return or a caught Python error leaves type null, which turns the fast
    // path off for the rest of the process.
    static OrmRow row = [] {
        OrmRow out;
        try {
            nb::object cls = nb::module_::import_("sqlalchemy.engine.row").attr("Row");
            auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
            // A class attribute of one of these names would win over __getattr__, and the tuple
            // might then differ from what an attribute read gives.
            for (const char* name : kNames)
                if (PyObject_HasAttrString(cls.ptr(), name)) return out;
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

PyObject* read_member(PyObject* descr, PyObject* record) {
    PyObject* v = Py_TYPE(descr)->tp_descr_get(descr, record, reinterpret_cast<PyObject*>(Py_TYPE(record)));
    if (!v) PyErr_Clear();
    return v;
}

}  // namespace

FieldReader::FieldReader() : row_type_(orm_row().type) {
    for (int i = 0; i < 4; ++i) names_[i] = nb::steal(PyUnicode_InternFromString(kNames[i]));
}

bool FieldReader::fast_row(nb::handle record) {
    if (!row_type_ || Py_TYPE(record.ptr()) != row_type_) return false;
    // last_record_ owns a reference, so a matching address cannot be a new row that reuses a freed
    // one's memory.
    if (record.is(last_record_) && values_.is_valid()) return true;
    PyObject* map = read_member(orm_row().key_map, record.ptr());
    if (!map) return false;
    nb::object key_map = nb::steal(map);
    if (!key_map.is(key_map_)) {
        if (!PyDict_CheckExact(map)) return false;
        for (int i = 0; i < 4; ++i) {
            PyObject* idx = PyDict_GetItemWithError(map, names_[i].ptr());
            if (!idx) {
                // Null means either a missing name or a failed lookup; the first falls back to
                // attribute reads, the second throws.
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
    PyObject* values = read_member(orm_row().values, record.ptr());
    if (!values) return false;
    values_ = nb::steal(values);
    if (!PyTuple_CheckExact(values)) return false;
    // PyTuple_GET_ITEM checks no bounds, so each row's own tuple is measured: position 3 needs at
    // least four values.
    for (Py_ssize_t p : pos_)
        if (p >= PyTuple_GET_SIZE(values)) return false;
    last_record_ = nb::borrow(record);
    return true;
}

nb::object FieldReader::get(nb::handle record, int field) {
    if (fast_row(record)) return nb::borrow(PyTuple_GET_ITEM(values_.ptr(), pos_[field]));
    // A failed attempt may have put this record's values in values_ while last_record_ still names
    // an earlier one; without the reset, asking for that earlier record again would return the
    // wrong row's fields.
    last_record_.reset();
    PyObject* v = PyObject_GetAttr(record.ptr(), names_[field].ptr());
    if (!v) throw nb::python_error();
    return nb::steal(v);
}

nb::object row_values(nb::handle row) {
    const OrmRow& orm = orm_row();
    if (!orm.type || Py_TYPE(row.ptr()) != orm.type) return nb::object();
    PyObject* values = read_member(orm.values, row.ptr());
    if (!values) return nb::object();
    nb::object out = nb::steal(values);
    // Positions 0 to 3 can be read unchecked from a returned tuple; an invalid object tells the
    // caller to read the row another way.
    if (!PyTuple_CheckExact(values) || PyTuple_GET_SIZE(values) < 4) return nb::object();
    return out;
}

}  // namespace orlith::py
