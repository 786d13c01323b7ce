#include "asset/mesh_scale.h"

#include <cmath>
#include <utility>

namespace HX::Asset {

void scaleMesh(HX::Scene::MeshData& mesh, const Eigen::Vector3f& s) {
  const glm::vec3 factor(s.x(), s.y(), s.z());
  for (glm::vec3& p : mesh.positions) p *= factor;
  const bool regular = s.x() != 0.0f && s.y() != 0.0f && s.z() != 0.0f;
  const glm::vec3 normalFactor = regular ? 1.0f / factor : glm::vec3(s.y() * s.z(), s.x() * s.z(), s.x() * s.y());
  for (glm::vec3& n : mesh.normals) {
    const glm::vec3 v = n * normalFactor;
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    n = length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
  }
  if (s.x() * s.y() * s.z() < 0.0f) {
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
  }
}

}  // namespace HX::Asset
