#pragma once
// The one refusal of non-finite input shared by the engine's setters and the
// Python binding: a NaN or an infinity in a state, target, gain or force
// would poison the whole world at the next step, so it is refused before
// anything changes with std::invalid_argument `name` + " must be finite".
// Names are the API's argument names ("targets", "rot_xyzw", ...), so C++
// and Python callers read the same text.
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace HX::Physics {

// `allowPositiveInfinity` admits +inf (an unlimited effort limit).
inline void requireFinite(const float* values, size_t count, const char* name, bool allowPositiveInfinity = false) {
  for (size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (std::isfinite(v) || (allowPositiveInfinity && v == INFINITY)) continue;
    throw std::invalid_argument(std::string(name) + " must be finite");
  }
}
inline void requireFinite(const std::vector<float>& values, const char* name, bool allowPositiveInfinity = false) {
  requireFinite(values.data(), values.size(), name, allowPositiveInfinity);
}
inline void requireFinite(float value, const char* name) { requireFinite(&value, 1, name); }
inline void requireFinite(const glm::vec3& v, const char* name) { requireFinite(&v.x, 3, name); }
// Any component order: every component is checked.
inline void requireFinite(const glm::quat& q, const char* name) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  requireFinite(xyzw, 4, name);
}
// A rotation handed to the solver: finite and of nonzero length. Other lengths
// are normalised downstream, but a zero quaternion turns every pose it touches
// into NaN at the next step; it is refused with `name` + " must be a nonzero
// quaternion" (non-finite input keeps the message above).
inline void requireRotation(const float* xyzw, const char* name) {
  requireFinite(xyzw, 4, name);
  const float lengthSquared = xyzw[0] * xyzw[0] + xyzw[1] * xyzw[1] + xyzw[2] * xyzw[2] + xyzw[3] * xyzw[3];
  if (!(lengthSquared >= 1e-12f)) throw std::invalid_argument(std::string(name) + " must be a nonzero quaternion");
}
inline void requireRotation(const glm::quat& q, const char* name) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  requireRotation(xyzw, name);
}

}  // namespace HX::Physics
