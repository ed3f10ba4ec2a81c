#include "py/pty_process.hpp"
#include "py/runtime.hpp"
#include "py/session.hpp"

namespace nb = nanobind;
namespace sp = orlith::session::py;

NB_MODULE(bash, m) {
    m.doc() = "Interactive bash sessions in a pseudo-terminal";
    sp::init_names();
    m.attr("PtyProcessUnicode2") = sp::make_pty_process_class(m);
    m.attr("Bash") = sp::make_bash_class(m);
}
