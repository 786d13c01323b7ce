#pragma once
// The column-major 4×4 rigid transform translation(p) × rotation(q) of a unit
// quaternion q (glm, stored x, y, z, w), built in place without allocating.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace HX::Bridge {

inline glm::mat4 rigidMatrix(const glm::vec3& p, const glm::quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  glm::mat4 m(1.0f);
  m[0] = glm::vec4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f);
  m[1] = glm::vec4(2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f);
  m[2] = glm::vec4(2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f);
  m[3] = glm::vec4(p, 1.0f);
  return m;
}

}  // namespace HX::Bridge
