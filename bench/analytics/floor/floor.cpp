// The least any classification of records must do: read the four fields of every record.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

static size_t read_fields(nb::handle records) {
    static const char* names[] = {"created_at", "sernum", "area", "result"};
    nb::object keys[4];
    for (int i = 0; i < 4; ++i) keys[i] = nb::steal(PyUnicode_InternFromString(names[i]));
    size_t n = 0;
    for (nb::handle r : records) {
        for (auto& k : keys) {
            PyObject* v = PyObject_GetAttr(r.ptr(), k.ptr());
            if (!v) throw nb::python_error();
            Py_DECREF(v);
        }
        ++n;
    }
    return n;
}

// The same values read as an ORM row's __getattr__ finds them: its key map, then that item of its values.
static size_t read_fields_by_key(nb::handle records) {
    static const char* names[] = {"created_at", "sernum", "area", "result"};
    nb::object keys[4];
    for (int i = 0; i < 4; ++i) keys[i] = nb::steal(PyUnicode_InternFromString(names[i]));
    nb::object map_name = nb::steal(PyUnicode_InternFromString("_key_to_index"));
    nb::object data_name = nb::steal(PyUnicode_InternFromString("_data"));
    size_t n = 0;
    for (nb::handle r : records) {
        nb::object map = nb::steal(PyObject_GetAttr(r.ptr(), map_name.ptr()));
        nb::object data = nb::steal(PyObject_GetAttr(r.ptr(), data_name.ptr()));
        if (!map.is_valid() || !data.is_valid()) throw nb::python_error();
        for (auto& k : keys) {
            PyObject* idx = PyDict_GetItemWithError(map.ptr(), k.ptr());
            if (!idx) throw nb::python_error();
            nb::object v = nb::borrow(PyTuple_GET_ITEM(data.ptr(), PyLong_AsSsize_t(idx)));
        }
        ++n;
    }
    return n;
}

NB_MODULE(bench_floor, m) {
    m.def("read_fields", &read_fields);
    m.def("read_fields_by_key", &read_fields_by_key);
}
