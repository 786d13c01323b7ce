#pragma once
// Shared pieces of the physics binding units (bind_physics*.cpp): the order in
// which they register into the `physics` submodule and the argument checks
// they have in common. Not seen by other areas.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "physics/articulation.h"
#include "physics/finite_values.h"
#include "physics/physics_material_desc.h"
#include <pybind11/stl.h>

#include "python/array_helpers.h"

namespace HX::Python {

void bindPhysicsValues(py::module_& physics);                    // rows 1-8
void bindRigidHandles(py::module_& root, py::module_& physics);  // rows 9-10
// Row 11 in two steps: the world's methods that name no articulation, then
// (after rows 12-14) the rest, so signatures show Python names.
py::object bindPhysicsWorld(py::module_& physics);
void bindPhysicsWorldLate(py::object world);
void bindArticulation(py::module_& physics);                     // rows 12-14
void bindPhysicsBridge(py::module_& physics);                    // row 15

// RuntimeError unless `a` is a built articulation that is still simulated:
// "<method>: the articulation was released or its world destroyed", or
// "<method>: the articulation is not built; ..." (bind_physics_articulation.cpp).
void requireBuiltArticulation(const HX::Articulation& a, const char* method);

// The RuntimeWarnings of the articulations that left `world` because their
// last Python reference went, since its last step; world.step() calls it
// first (bind_physics_articulation.cpp). Raises what a warning filter makes
// of them.
void warnDroppedArticulations(const HX::PhysicsWorld& world);

Physics::PhysicsMaterialDesc physicsMaterialFromPy(const py::handle& value, const char* name);

// Composite calls (several engine setters in a row) check every argument
// first with the engine's own refusal, so nothing changes: ValueError name +
// " must be finite".
using Physics::requireFinite;

// Exactly one vector in each view.
template <typename... Views>
bool single(const Views&... views) {
  return ((views.count == 1) && ...);
}

// The message of a fixed-size refusal: what the call takes (`expects`), then
// ", got " and each named argument's shape as it came ("add_link_force
// expects force[3], got force [2, 3]"). An array argument shows its shape
// (shapeText), a sequence its length as "[n]".
using GivenShape = std::pair<const char*, std::string>;
std::string givenShapes(const char* expects, std::initializer_list<GivenShape> given);
std::string lengthText(size_t length);

}  // namespace HX::Python
