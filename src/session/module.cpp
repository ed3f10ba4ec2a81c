#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(bash, m) {
    m.doc() = "Interactive bash sessions in a pseudo-terminal";
}
