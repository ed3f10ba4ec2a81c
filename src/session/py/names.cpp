/*
 * Builds one process-wide table of Python strings, plus one integer, which the session code uses
 * for attribute lookups, method calls and comparisons. init_names has to finish before anyone uses
 * the entries that names() hands out, as they are null until then. Later calls of init_names leave
 * the table alone.
 */
#include "py/names.hpp"

#include "edge/checked.hpp"

namespace orlith::session::py {

namespace {

Names g_names{};

// Kept for the life of the process.
PyObject* intern(const char* s) {
    // Releasing the owner leaves one reference that is never given back, so users may treat the
    // pointer as borrowed.
    return edge::checked(PyUnicode_InternFromString(s)).release().ptr();
}

}  // namespace

void init_names() {
    // The first field doubles as the mark that the table is filled.
    if (g_names.acquire) return;
    // Filled locally and copied to g_names at the very end: an exception on the way leaves the
    // table empty, and the next call starts over.
    Names n{};
    n.acquire = intern("acquire");
    n.release = intern("release");
    n.is_set = intern("is_set");
    n.set = intern("set");
    n.clear = intern("clear");
    n.read = intern("read");
    n.write = intern("write");
    n.fd = intern("fd");
    n.pty = intern("pty");
    n.lock = intern("lock");
    n.output = intern("output");
    n.logger = intern("logger");
    n.info = intern("info");
    n.logging = intern("logging");
    n.thread = intern("thread");
    n.start = intern("start");
    n.is_alive = intern("is_alive");
    n.join = intern("join");
    n.terminate = intern("terminate");
    n.close = intern("close");
    n.spawn = intern("spawn");
    n.open = intern("open");
    n.read_thread = intern("read_thread");
    n.reset_buf = intern("_reset_buf");
    n.get_buf = intern("_get_buf");
    n.status = intern("_status");
    n.name = intern("_name");
    n.cmd = intern("_cmd");
    n.foundphrase = intern("_foundphrase");
    n.stop_event = intern("_stop_event");
    n.state = intern("_state");
    n.read_gate = intern("_read_gate");
    n.encoding = intern("encoding");
    n.codec_errors = intern("codec_errors");
    n.decoder = intern("decoder");
    n.init = intern("__init__");
    n.end = intern("end");
    // Same text as `start` above, so both fields hold the same interned object; this one is used
    // on regular expression matches, the other on threads.
    n.start_pos = intern("start");
    n.strip = intern("strip");
    n.replace = intern("replace");
    n.buf = intern("buf");
    n.dict = intern("__dict__");
    n.force = intern("force");
    n.target = intern("target");
    n.daemon = intern("daemon");
    n.errors = intern("errors");
    n.dimensions = intern("dimensions");
    n.interrupt = intern("interrupt");
    n.pid = intern("pid");
    n.exitstatus = intern("exitstatus");
    n.signalstatus = intern("signalstatus");
    n.command = intern("command");
    n.returncode = intern("returncode");
    n.empty = intern("");
    n.open_text = intern("open");
    n.close_text = intern("close");
    // Kept as a Python int so that it can be passed straight to the process object's read.
    n.read_size = edge::checked(PyLong_FromLong(65536)).release().ptr();
    g_names = n;
}

const Names& names() {
    return g_names;
}

}  // namespace orlith::session::py
