#include "py/pty_process.hpp"

namespace orlith::session::py {

namespace {

constexpr const char *kGateName = "orlith.session.bash.read_gate";

// A weak reference, so that the class and the functions in its dict are
// released with the module.
PyObject *g_class_ref = nullptr;

void free_gate(void *p) noexcept { delete static_cast<std::mutex *>(p); }

nb::object pty_init(nb::handle self, nb::handle pid, nb::handle fd,
                    nb::handle encoding, nb::handle codec_errors) {
    const Names &n = names();
    setattr(self, n.read_gate, nb::capsule(new std::mutex, kGateName, free_gate));

    // The library's constructor with its own defaults first; the three
    // attributes below then win over what it set.
    nb::object cls = pty_process_class();
    nb::object base = checked(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject *>(&PySuper_Type), cls.ptr(), self.ptr(),
        nullptr));
    getattr(base, n.init)(pid, fd);

    setattr(self, n.encoding, encoding);
    setattr(self, n.codec_errors, codec_errors);
    nb::object decoder_class =
        import("codecs").attr("getincrementaldecoder")(encoding);
    setattr(self, n.decoder, decoder_class(nb::arg("errors").none() = codec_errors));
    return nb::none();
}

} // namespace

nb::object make_pty_process_class(nb::handle module) {
    nb::object base = import("ptyprocess").attr("PtyProcessUnicode");
    nb::dict members;
    members["__module__"] = module.attr("__name__");
    members["__qualname__"] = "PtyProcessUnicode2";
    members["__doc__"] =
        "PtyProcessUnicode that decodes the terminal's output leniently "
        "(UTF-8, invalid bytes become U+FFFD).";
    members["__init__"] = nb::cpp_function(
        &pty_init, nb::is_method(), nb::name("__init__"), nb::arg("pid").none(),
        nb::arg("fd").none(), nb::arg("encoding").none() = "utf-8",
        nb::arg("codec_errors").none() = "replace");
    nb::object cls = nb::handle(reinterpret_cast<PyObject *>(&PyType_Type))(
        "PtyProcessUnicode2", nb::make_tuple(base), members);
    PyObject *ref = PyWeakref_NewRef(cls.ptr(), nullptr);
    if (!ref)
        throw nb::python_error();
    Py_XDECREF(g_class_ref);
    g_class_ref = ref;
    return cls;
}

nb::object pty_process_class() {
    nb::object cls;
    if (g_class_ref) {
#if PY_VERSION_HEX >= 0x030D0000
        PyObject *strong = nullptr;
        if (PyWeakref_GetRef(g_class_ref, &strong) < 0)
            throw nb::python_error();
        cls = nb::steal(strong);
#else
        cls = nb::borrow(PyWeakref_GetObject(g_class_ref));
#endif
    }
    if (!cls.is_valid() || cls.is_none()) {
        PyErr_SetString(PyExc_RuntimeError, "PtyProcessUnicode2 is gone");
        throw nb::python_error();
    }
    return cls;
}

ReadGate::ReadGate(nb::handle process) {
    PyObject *gate = PyObject_GetAttr(process.ptr(), names().read_gate);
    if (!gate) {
        // A process object made some other way reads unguarded.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            throw nb::python_error();
        PyErr_Clear();
        return;
    }
    capsule_ = nb::steal(gate);
    if (!PyCapsule_IsValid(gate, kGateName))
        return;
    mutex_ = static_cast<std::mutex *>(PyCapsule_GetPointer(gate, kGateName));
    if (!mutex_->try_lock()) {
        GilRelease unlocked;
        mutex_->lock();
    }
}

} // namespace orlith::session::py
