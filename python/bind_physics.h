#pragma once
// Shared pieces of the physics binding units (bind_physics*.cpp): the order in
// which they register into the `physics` submodule and the argument checks
// they have in common. Not seen by other areas.
#include <string>
#include <vector>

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

Physics::PhysicsMaterialDesc physicsMaterialFromPy(const py::handle& value, const char* name);

// NaN or an infinity in a state, target, gain or force would poison the
// whole world at the next step: ValueError name + " must be finite", before
// anything changes. `allowPositiveInfinity` admits +inf (an unlimited effort
// limit).
void requireFinite(const float* values, size_t count, const char* name, bool allowPositiveInfinity = false);
inline void requireFinite(const std::vector<float>& values, const char* name, bool allowPositiveInfinity = false) {
  requireFinite(values.data(), values.size(), name, allowPositiveInfinity);
}

// Exactly one vector in each view, else ValueError `message`.
template <typename... Views>
void requireSingle(const char* message, const Views&... views) {
  if (((views.count != 1) || ...)) throw py::value_error(message);
}

}  // namespace HX::Python
