#include <nanobind/nanobind.h>

namespace nb = nanobind;

NB_MODULE(passrate_api, m) {
    m.doc() = "Yield analytics route group \"data_visual\"";
}
