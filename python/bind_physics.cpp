// The `physics` submodule: registration order of its members.
#include "python/bind_physics.h"

#include <cmath>

#include "asset/articulation_desc.h"
#include "python/bind_units.h"

namespace HX::Python {

void bind_physics(py::module_& m) {
  py::module_ physics = m.def_submodule("physics", "Physics world (Bullet), articulation, and collision material APIs.");
  bindPhysicsValues(physics);
  // The description record's material, named by its Python class only once
  // that class exists.
  m.attr("asset").attr("CollisionGeomDesc").cast<py::class_<Asset::CollisionGeomDesc>>().def_property_readonly(
      "physics_material",
      [](Asset::CollisionGeomDesc& g) -> Physics::PhysicsMaterialDesc& { return g.physics_material; },
      py::return_value_policy::reference_internal, "Physics material factors (static and dynamic friction, restitution) derived from this geom.");
  bindRigidHandles(m, physics);
  py::object world = bindPhysicsWorld(physics);
  bindArticulation(physics);
  bindPhysicsWorldLate(world);
  bindPhysicsBridge(physics);
}

}  // namespace HX::Python
