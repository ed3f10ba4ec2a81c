// Attribute and method names and the few constant texts, interned once at import.
#pragma once

#include <nanobind/nanobind.h>

namespace orlith::session::py {

namespace nb = nanobind;

// Plain pointers that own nothing by themselves; the references behind them are held for the whole
// process. A new field also needs its line in init_names, otherwise it stays null.
struct Names {
    PyObject *acquire, *release, *is_set, *set, *clear, *read, *write, *fd, *pty, *lock, *output, *logger,
        *info, *logging, *thread, *start, *is_alive, *join, *terminate, *close, *spawn, *open, *read_thread,
        *reset_buf, *get_buf, *status, *name, *cmd, *foundphrase, *stop_event, *state, *read_gate, *encoding,
        *codec_errors, *decoder, *init, *end, *start_pos, *strip, *replace, *buf, *dict, *force, *target,
        *daemon, *errors, *dimensions, *interrupt, *pid, *exitstatus, *signalstatus, *command, *returncode;
    PyObject* empty;       // ""
    PyObject* open_text;   // "open"
    PyObject* close_text;  // "close"
    PyObject* read_size;   // 65536
};

void init_names();
// Returns the shared table itself, not a copy, so a caller may keep the reference across calls.
const Names& names();

}  // namespace orlith::session::py
