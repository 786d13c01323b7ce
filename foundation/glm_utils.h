#pragma once
// Coordinate conventions and small GLM helpers.
//
// The engine's canonical convention is +Y up, +Z forward ("y_up_z_forward").
// Importers name the convention a file is authored in and map its vectors
// into the canonical one with coordinateReferenceBasis(system) * v.

#include <cmath>
#include <string_view>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace HX {

// v scaled by s, component-wise.
inline glm::vec3 scaleVec3(const glm::vec3& v, float s) { return v * s; }

// Whether every component is finite (no NaN, no infinity).
inline bool isFinite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace HX

namespace HX::Utils {

// A named source axis convention. The name strings are part of the external
// vocabulary (Python arguments such as target_coordinate_system).
enum class CoordinateSystem : int {
  Y_UP_Z_FORWARD = 0,      // "y_up_z_forward": canonical
  Y_UP_NEG_Z_FORWARD = 1,  // "y_up_neg_z_forward": x and z flip sign
  Z_UP_X_FORWARD = 2,      // "z_up_x_forward": (x, y, z) becomes (y, z, x)
};

// The convention of an exact, case-sensitive name. Throws
// std::invalid_argument "unknown coordinate system: <name>" otherwise.
CoordinateSystem coordinateSystemFromString(std::string_view name);

// The column-major 3x3 basis mapping vectors of `system` to the canonical
// convention (every zero a positive zero). Throws std::invalid_argument
// "unknown coordinate system" for a value outside the enumeration.
glm::mat3 coordinateReferenceBasis(CoordinateSystem system);

}  // namespace HX::Utils
