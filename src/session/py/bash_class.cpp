/*
 * Assembles the Python class Bash: a dictionary is filled with native functions and read-only
 * properties, then turned into a class with object as its base. The address of the native read
 * function is kept aside on the way, so that other code can tell whether a subclass has replaced
 * it.
 */
#include "py/bash_class.hpp"

#include "edge/checked.hpp"
#include "edge/classes.hpp"
#include "py/buffer.hpp"
#include "py/capture.hpp"
#include "py/interrupt.hpp"
#include "py/io.hpp"
#include "py/lifecycle.hpp"
#include "py/logging.hpp"
#include "py/names.hpp"
#include "py/reader.hpp"
#include "py/run.hpp"
#include "py/send.hpp"
#include "py/watch.hpp"

namespace orlith::session::py {

namespace {

// Null until make_bash_class has run. It holds no reference of its own, which is enough for
// comparing identities.
PyObject* g_read_function = nullptr;

// Calls Python's property type with a getter alone, so assigning to such an attribute on an
// instance raises AttributeError.
nb::object property(nb::object getter) {
    return edge::call(nb::handle(reinterpret_cast<PyObject*>(&PyProperty_Type)), getter);
}

// The lambda keeps the bare pointer, so `attribute` has to outlive the getter. It must also name
// something other than the property itself, or reading the property would call this getter again
// without end.
nb::object attr_getter(const char* name, PyObject* attribute) {
    return property(nb::cpp_function([attribute](nb::handle self) { return edge::getattr(self, attribute); },
                                     nb::name(name)));
}

}  // namespace

PyObject* bash_read_function() {
    return g_read_function;
}

nb::object make_bash_class(nb::handle module) {
    const Names& n = names();
    nb::dict d;
    d["__doc__"] =
        "An interactive bash shell in a pseudo-terminal, opened on creation and kept open across commands.";
    // A class-level default: reading pty on an instance that has not set its own gives None
    // instead of raising AttributeError.
    d["pty"] = nb::none();

    // `.none()` lets an explicit None reach the native function instead of being refused by the
    // binding.
    d["__init__"] = nb::cpp_function(&bash_init, nb::is_method(), nb::name("__init__"),
                                     nb::arg("name").none(), nb::arg("output").none() = false);

    d["name"] = attr_getter("name", n.name);
    d["phrase"] = attr_getter("phrase", n.foundphrase);
    d["status"] = attr_getter("status", n.status);
    d["buf"] = property(nb::cpp_function(&bash_buf, nb::name("buf")));
    d["alive"] = property(nb::cpp_function(&bash_alive, nb::name("alive")));
    d["exit_status"] = property(nb::cpp_function(&bash_exit_status, nb::name("exit_status")));
    // These three show the buffer's fields without a rebuild first, so _buf_cache may lag behind
    // the output while _buf_dirty is true.
    d["_buf_parts"] = property(nb::cpp_function(&bash_buf_parts, nb::name("_buf_parts")));
    d["_buf_cache"] = property(nb::cpp_function(&bash_buf_cache, nb::name("_buf_cache")));
    d["_buf_dirty"] = property(nb::cpp_function(&bash_buf_dirty, nb::name("_buf_dirty")));

    d["_get_buf"] = nb::cpp_function(&bash_get_buf, nb::is_method(), nb::name("_get_buf"));
    d["_reset_buf"] = nb::cpp_function(&bash_reset_buf, nb::is_method(), nb::name("_reset_buf"));
    d["read_thread"] = nb::cpp_function(&bash_read_thread, nb::is_method(), nb::name("read_thread"));
    nb::object read = nb::cpp_function(&bash_read, nb::is_method(), nb::name("read"));
    // Taken from the same object that goes into the dictionary, so an inherited read compares
    // equal to it and an override does not.
    g_read_function = read.ptr();
    d["read"] = read;
    d["write"] = nb::cpp_function(&bash_write, nb::is_method(), nb::name("write"), nb::arg("cmd").none() = "",
                                  nb::arg("visible").none() = true);
    d["send"] = nb::cpp_function(&bash_send, nb::is_method(), nb::name("send"), nb::arg("cmd").none(),
                                 nb::arg("expect").none(), nb::arg("timeout").none() = 10);
    d["run"] = nb::cpp_function(&bash_run, nb::is_method(), nb::name("run"), nb::arg("command").none(),
                                nb::arg("timeout").none() = 10, nb::arg("input").none() = nb::none());
    // The doubled backslash makes the default end string two characters, a backslash and an n, not
    // a line feed.
    d["capture"] = nb::cpp_function(&bash_capture, nb::is_method(), nb::name("capture"),
                                    nb::arg("start_string").none(), nb::arg("end_string").none() = "\\n");
    d["logging"] =
        nb::cpp_function(&bash_logging, nb::is_method(), nb::name("logging"), nb::arg("msg").none());
    d["set_logger"] =
        nb::cpp_function(&bash_set_logger, nb::is_method(), nb::name("set_logger"), nb::arg("logger").none());
    d["open"] = nb::cpp_function(&bash_open, nb::is_method(), nb::name("open"));
    d["close"] = nb::cpp_function(&bash_close, nb::is_method(), nb::name("close"));
    d["interrupt"] = nb::cpp_function(&bash_interrupt, nb::is_method(), nb::name("interrupt"),
                                      nb::arg("timeout").none() = 5);
    d["__enter__"] = nb::cpp_function(&bash_enter, nb::is_method(), nb::name("__enter__"));
    // Python passes None for all three arguments when the with block ends without an exception, so
    // each has to accept it.
    d["__exit__"] =
        nb::cpp_function(&bash_exit, nb::is_method(), nb::name("__exit__"), nb::arg("exc_type").none(),
                         nb::arg("exc_value").none(), nb::arg("traceback").none());

    // The dictionary must be complete here, because type() copies it and later additions to `d`
    // would not reach the class.
    return edge::make_class(
        "Bash", nb::make_tuple(nb::handle(reinterpret_cast<PyObject*>(&PyBaseObject_Type))), d, module);
}

}  // namespace orlith::session::py
