// The `physics` submodule: registration order of its members.
#include "python/bind_physics.h"

#include "python/bind_units.h"

namespace HX::Python {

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
