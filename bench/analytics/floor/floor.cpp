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

NB_MODULE(bench_floor, m) { m.def("read_fields", &read_fields); }
