// The `physics` submodule: registration order of its members.
#include "python/bind_physics.h"

#include <cmath>

#include "python/bind_units.h"

namespace HX::Python {

void requireFinite(const float* values, size_t count, const char* name, bool allowPositiveInfinity) {
  for (size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (std::isfinite(v) || (allowPositiveInfinity && std::isinf(v) && v > 0.0f)) continue;
    throw py::value_error(std::string(name) + " must be finite");
  }
}

void bind_physics(py::module_& m) {
  py::module_ physics = m.def_submodule("physics", "PhysX world, articulation, and collision material APIs.");
  bindPhysicsValues(physics);
  bindRigidHandles(m, physics);
  py::object world = bindPhysicsWorld(physics);
  bindArticulation(physics);
  bindPhysicsWorldLate(world);
  bindPhysicsBridge(physics);
}

}  // namespace HX::Python
