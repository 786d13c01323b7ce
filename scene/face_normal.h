#pragma once
// The face normal meshes are completed with (MeshData::fillMissingAttributes)
// and that mesh builders computing normals themselves must match bit for bit.

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace HX::Scene {

// The unit normal of triangle (p0, p1, p2), its front counter-clockwise:
// normalize((p1 - p0) x (p2 - p0)), zero for a degenerate triangle.
inline glm::vec3 unitFaceNormal(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2) {
  const glm::vec3 cr = glm::cross(p1 - p0, p2 - p0);
  const float len = glm::length(cr);
  // A degenerate triangle has no direction: zero rather than NaN.
  return len > 0.0f ? cr / len : glm::vec3(0.0f);
}

}  // namespace HX::Scene
