#pragma once
// Points and normals through the stage view's matrices as usd-core applies
// them, in double precision and safe at any scale, and the transform of a
// prim relative to one of its ancestors. Matrices are the stage view's
// (OpenUSD's row-vector matrices, m[i][j] = GfMatrix4d[i][j]; see
// usd_stage.h).

#include <optional>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

// GfMatrix4d::Transform: the row vector (p, 1) times m, the first three
// components multiplied by 1/w unless w is 0 (a projective matrix whose w
// vanishes leaves the point undivided, as usd-core does). Inline, as
// transformNormal: mesh readers call them for every vertex.
inline glm::dvec3 transformPoint(const glm::dmat4& m, const glm::dvec3& p) {
  // glm's matrix * column vector on the stage view's storage is exactly the
  // row-vector product (p, 1) * M.
  const glm::dvec4 q = m * glm::dvec4(p, 1.0);
  const double inverseW = q.w != 0.0 ? 1.0 / q.w : 1.0;  // GfProject
  return glm::dvec3(q) * inverseW;
}

// The matrix that carries normals through m: m's inverse transpose (upper
// 3x3) up to a positive factor, scaled so that its largest element is 1.
// Only the direction matters, so a scale of 1e20 or 1e-20 gives the same
// matrix as a scale of 1, where the inverse transpose itself would leave the
// float range or fall below any length threshold. A singular block (a zero
// scale) gives its adjugate's limit: normals of the flattened geometry point
// out of its plane. Zero only for a zero or non-finite block.
glm::dmat3 normalMatrix(const glm::dmat4& m);

// The unit direction of n through a normalMatrix; (0, 1, 0) when it comes
// out shorter than 1e-8 (a zero normal, or one the matrix flattens).
inline glm::vec3 transformNormal(const glm::dmat3& normals, const glm::vec3& n) {
  const glm::dvec3 w = normals * glm::dvec3(n);
  const double length = glm::length(w);
  return length > 1e-8 ? glm::vec3(w / length) : glm::vec3(0.0F, 1.0F, 0.0F);
}

// The transform taking `prim`'s points into `ancestor`'s frame: the product
// of the local transforms below the ancestor, as usd-core's
// UsdGeomXformCache::ComputeRelativeTransform composes it (no inverse, so a
// singular or projective ancestor transform does no harm). Where a
// !resetXformStack! at or below the prim cuts the chain, the prim's world
// transform times the inverse of the ancestor's; nothing when that inverse
// does not exist. The identity for the ancestor itself; nothing when
// `ancestor` is not the prim or one of its ancestors.
std::optional<glm::dmat4> transformRelativeTo(const Prim& prim, const Prim& ancestor);

}  // namespace HX::Scene::Usd
