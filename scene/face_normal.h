#pragma once
// The face normal meshes are completed with (MeshData::fillMissingAttributes)
// and that mesh builders computing normals themselves must match bit for bit.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

namespace HX::Scene {

// The unit normal of triangle (p0, p1, p2), its front counter-clockwise:
// normalize((p1 - p0) x (p2 - p0)), zero for a degenerate triangle.
inline glm::vec3 unitFaceNormal(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2) {
  const glm::vec3 e1 = p1 - p0, e2 = p2 - p0;
  const glm::vec3 cr = glm::cross(e1, e2);
  const float len = glm::length(cr);
  // Triangles of ordinary size in float (the length well above underflow, or
  // edges of 1e-9 and more, where a zero product means degenerate).
  if (len >= 1e-18f && len <= FLT_MAX) return cr / len;
  if (len <= FLT_MAX && std::max({std::abs(e1.x), std::abs(e1.y), std::abs(e1.z), std::abs(e2.x), std::abs(e2.y),
                                  std::abs(e2.z)}) >= 1e-9f) {
    return len > 0.0f ? cr / len : glm::vec3(0.0f);
  }
  // Edges of about 1e19 and more (a huge scale baked into the positions)
  // overflow the float product, edges below 1e-9 lose it to underflow: again
  // in double, where the product of two floats is exact.
  const glm::dvec3 d = glm::cross(glm::dvec3(p1) - glm::dvec3(p0), glm::dvec3(p2) - glm::dvec3(p0));
  const double dlen = glm::length(d);
  // A degenerate triangle has no direction: zero rather than NaN.
  return dlen > 0.0 && std::isfinite(dlen) ? glm::vec3(d / dlen) : glm::vec3(0.0f);
}

}  // namespace HX::Scene
