#pragma once
// The one road by which scene prims reach Python: a `Prim` object holds a
// checked handle, never a bare pointer, so a prim removed from its scene (or
// whose scene was destroyed) raises RuntimeError "Prim '<path>' has been
// removed" instead of touching freed memory. The scene keeps ownership.
#include <pybind11/pybind11.h>

#include "scene/prim.h"

namespace HX::Python {

struct PrimRef {
  Scene::PrimHandle handle;
  Scene::Prim& get() const { return handle.require(); }
};

// None for a null prim.
pybind11::object primToPy(const Scene::Prim* prim);

}  // namespace HX::Python
