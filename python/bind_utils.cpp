// The utils and keys submodules.
#include "python/bind_units.h"

namespace HX::Python {

void bind_utils(py::module_& m) { m.def_submodule("utils", "Shared Halvex utility functions."); }

void bind_keys(py::module_& m) { m.def_submodule("keys", "GLFW keyboard key constants"); }

}  // namespace HX::Python
