/*
 * Edits a mesh's vertex arrays in place, either scaling along the axes, which may mirror or
 * flatten it, or turning and then shifting it, without adding or removing vertices.
 */
#include "asset/mesh_scale.h"

#include <cmath>
#include <utility>

namespace HX::Asset {

void scaleMesh(HX::Scene::MeshData& mesh, const Eigen::Vector3f& s) {
  const glm::vec3 factor(s.x(), s.y(), s.z());
  for (glm::vec3& p : mesh.positions) p *= factor;
  const bool regular = s.x() != 0.0f && s.y() != 0.0f && s.z() != 0.0f;
  // With s = (2, 3, 0) the factors are (0, 0, 6): normal (0.6, 0, 0.8) becomes (0, 0, 1), while
  // (1, 0, 0) vanishes.
  const glm::vec3 normalFactor = regular ? 1.0f / factor : glm::vec3(s.y() * s.z(), s.x() * s.z(), s.x() * s.y());
  for (glm::vec3& n : mesh.normals) {
    const glm::vec3 v = n * normalFactor;
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    n = length > 0.0f && std::isfinite(length) ? v / length : glm::vec3(0.0f);
  }
  // A flattening scale has product 0 and keeps its winding.
  if (s.x() * s.y() * s.z() < 0.0f) {
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
  }
}

void placeMesh(HX::Scene::MeshData& mesh, const Eigen::Quaternionf& q, const Eigen::Vector3f& t) {
  const Eigen::Matrix3f R = q.toRotationMatrix();
  const auto turn = [&](float x, float y, float z) -> Eigen::Vector3f { return R * Eigen::Vector3f(x, y, z); };
  for (glm::vec3& p : mesh.positions) {
    const Eigen::Vector3f v = turn(p.x, p.y, p.z) + t;
    p = {v.x(), v.y(), v.z()};
  }
  // A rotation is its own inverse transpose, so normals turn like positions, without the shift and
  // without renormalising.
  for (glm::vec3& n : mesh.normals) {
    const Eigen::Vector3f v = turn(n.x, n.y, n.z);
    n = {v.x(), v.y(), v.z()};
  }
  for (glm::vec4& tangent : mesh.tangents) {
    const Eigen::Vector3f v = turn(tangent.x, tangent.y, tangent.z);
    tangent = {v.x(), v.y(), v.z(), tangent.w};
  }
}

}  // namespace HX::Asset
