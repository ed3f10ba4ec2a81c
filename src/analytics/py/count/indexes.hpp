// The indexes of the host's table, as a shape that needs one asks: once per engine, from SQLAlchemy's
// inspector, kept for the life of the engine.
#pragma once

#include <nanobind/nanobind.h>

#include <string>

#include "py/count/engine.hpp"

namespace orlith::analytics::py {

namespace nb = nanobind;

// The name of a plain index of the model's table whose first column is sernum, quoted for the session's
// dialect; empty when there is none.
std::string sernum_index(nb::handle db, const ModelColumns& model);

}  // namespace orlith::analytics::py
