#include "py/pty_process.hpp"

#include "core/child_start.hpp"
#include "edge/checked.hpp"
#include "edge/classes.hpp"
#include "edge/gil.hpp"
#include "py/class_ref.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

namespace {

constexpr const char* kGateName = "orlith.session.bash.read_gate";

// The window the shell starts with. Readline wraps or scrolls a command line wider than the window, and
// then its echo is no longer the command itself, which `buf` relies on: a few thousand characters fit.
constexpr int kRows = 24;
constexpr int kColumns = 8192;

// A weak reference, so that the class and the functions in its dict are released with the module.
PyObject* g_class_ref = nullptr;

void free_gate(void* p) noexcept {
    delete static_cast<std::mutex*>(p);
}

nb::object pty_init(nb::handle self, nb::handle pid, nb::handle fd, nb::handle encoding,
                    nb::handle codec_errors) {
    const Names& n = names();
    edge::setattr(self, n.read_gate, nb::capsule(new std::mutex, kGateName, free_gate));

    // The library's constructor with its own defaults first; the three attributes below then win over
    // what it set.
    nb::object base =
        edge::call(nb::handle(reinterpret_cast<PyObject*>(&PySuper_Type)), pty_process_class(), self);
    edge::call(edge::getattr(base, n.init), pid, fd);

    edge::setattr(self, n.encoding, encoding);
    edge::setattr(self, n.codec_errors, codec_errors);
    nb::object decoder_class =
        edge::call(edge::getattr(edge::import("codecs"), "getincrementaldecoder"), encoding);
    edge::setattr(self, n.decoder, decoder_class(nb::arg("errors") = codec_errors));
    return nb::none();
}

}  // namespace

nb::object make_pty_process_class(nb::handle module) {
    nb::object base = edge::getattr(edge::import("ptyprocess"), "PtyProcessUnicode");
    nb::dict members;
    members["__doc__"] =
        "PtyProcessUnicode that decodes the terminal's output leniently (UTF-8, invalid bytes become "
        "U+FFFD).";
    members["__init__"] = nb::cpp_function(
        &pty_init, nb::is_method(), nb::name("__init__"), nb::arg("pid").none(), nb::arg("fd").none(),
        nb::arg("encoding").none() = "utf-8", nb::arg("codec_errors").none() = "replace");
    nb::object cls = edge::make_class("PtyProcessUnicode2", nb::make_tuple(base), members, module);
    nb::object ref = edge::checked(PyWeakref_NewRef(cls.ptr(), nullptr));
    Py_XDECREF(g_class_ref);
    g_class_ref = ref.release().ptr();
    return cls;
}

nb::object pty_process_class() {
    return strong_class(g_class_ref, "PtyProcessUnicode2");
}

nb::object spawn_bash() {
    nb::object argv = edge::checked(PyList_New(0));
    edge::append(argv, nb::str("bash"));
    // The child calls it between fork and exec.
    nb::object reset = nb::cpp_function([] { core::reset_signals(); });
    return edge::getattr(pty_process_class(), names().spawn)(
        argv, nb::arg("dimensions") = nb::make_tuple(kRows, kColumns), nb::arg("preexec_fn") = reset);
}

ReadGate::ReadGate(nb::handle process) {
    try {
        capsule_ = edge::getattr(process, names().read_gate);
    } catch (nb::python_error& e) {
        // A process object made some other way reads unguarded.
        if (!e.matches(PyExc_AttributeError)) throw;
        return;
    }
    if (!PyCapsule_IsValid(capsule_.ptr(), kGateName)) return;
    mutex_ = static_cast<std::mutex*>(PyCapsule_GetPointer(capsule_.ptr(), kGateName));
    if (!mutex_->try_lock()) {
        edge::GilRelease unlocked;
        mutex_->lock();
    }
}

}  // namespace orlith::session::py
