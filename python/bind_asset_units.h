#pragma once
// Registration pieces of the asset submodule, called by bind_asset in the
// submodule's order. Not seen by other areas.
#include <pybind11/pybind11.h>

namespace HX::Python {

namespace py = pybind11;

void bindFBX(py::module_& asset);  // FBX records, FBXLoader and the FBXDebug submodule

}  // namespace HX::Python
