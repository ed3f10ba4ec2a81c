/*
 * Defines the Python module bash and publishes its three classes.
 */
#include <nanobind/nanobind.h>

#include "edge/gil.hpp"
#include "py/bash_class.hpp"
#include "py/names.hpp"
#include "py/pty_process.hpp"
#include "py/run_result.hpp"

namespace nb = nanobind;
namespace sp = orlith::session::py;

NB_MODULE(bash, m) {
    m.doc() = "Interactive bash sessions in a pseudo-terminal";
    orlith::edge::note_main_thread();
    // Has to run before the classes are made: make_bash_class reads names() while it builds its
    // properties.
    sp::init_names();
    m.attr("PtyProcessUnicode2") = sp::make_pty_process_class(m);
    m.attr("Bash") = sp::make_bash_class(m);
    m.attr("RunResult") = sp::make_run_result_class(m);
}
