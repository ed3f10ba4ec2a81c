/*
 * Builds the Python class that holds a run's result and makes instances of it from C++. The class
 * body is a dict of slots and native functions handed to edge::make_class, and a weak reference to
 * the finished class is kept so that make_run_result can find it again. make_run_result_class
 * therefore has to run first.
 */
#include "py/run_result.hpp"

#include "edge/checked.hpp"
#include "edge/classes.hpp"
#include "py/class_ref.hpp"
#include "py/exceptions.hpp"
#include "py/names.hpp"

namespace orlith::session::py {

namespace {

// A weak reference, so that the class is released with the module.
PyObject* g_class_ref = nullptr;

nb::object result_init(nb::handle self, nb::handle command, nb::handle returncode, nb::handle output) {
    const Names& n = names();
    edge::setattr(self, n.command, command);
    edge::setattr(self, n.returncode, returncode);
    edge::setattr(self, n.output, output);
    return nb::none();
}

nb::object result_repr(nb::handle self) {
    const Names& n = names();
    // The values go through repr before join_text applies str(), so texts keep their quotes:
    // command ls, status 0 and output a give RunResult(command='ls', returncode=0, output='a').
    return join_text({nb::str("RunResult(command="), edge::repr(edge::getattr(self, n.command)),
                      nb::str(", returncode="), edge::repr(edge::getattr(self, n.returncode)),
                      nb::str(", output="), edge::repr(edge::getattr(self, n.output)), nb::str(")")});
}

}  // namespace

nb::object make_run_result_class(nb::handle module) {
    nb::dict d;
    d["__doc__"] =
        "What Bash.run answers: `command` as given, its exit status `returncode` and its `output` (what it "
        "printed, as text with \\n line ends).";
    d["__slots__"] = nb::make_tuple("command", "returncode", "output");
    d["__init__"] =
        nb::cpp_function(&result_init, nb::is_method(), nb::name("__init__"), nb::arg("command").none(),
                         nb::arg("returncode").none(), nb::arg("output").none());
    d["__repr__"] = nb::cpp_function(&result_repr, nb::is_method(), nb::name("__repr__"));
    nb::object cls = edge::make_class(
        "RunResult", nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))), d, module);
    nb::object ref = edge::checked(PyWeakref_NewRef(cls.ptr(), nullptr));
    // The new reference exists before the old one is dropped, so a failure above leaves the
    // earlier one in place.
    Py_XDECREF(g_class_ref);
    g_class_ref = ref.release().ptr();
    return cls;
}

nb::object make_run_result(nb::handle command, int returncode, nb::handle output) {
    // The strong reference keeps the class alive for the length of the call.
    nb::object cls = strong_class(g_class_ref, "RunResult");
    return edge::call(cls, command, nb::int_(returncode), output);
}

}  // namespace orlith::session::py
