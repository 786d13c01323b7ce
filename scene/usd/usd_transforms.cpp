#include "scene/usd/usd_transforms.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace HX::Scene::Usd {
namespace {

double largestMagnitude(const glm::dmat3& m) {
  double largest = 0.0;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) largest = std::max(largest, std::abs(m[c][r]));
  }
  return largest;
}

// adj(a), with a * adj(a) = det(a) * I: the inverse without the division,
// defined for singular matrices too.
glm::dmat3 adjugate(const glm::dmat3& a) {
  glm::dmat3 adj;
  adj[0][0] = a[1][1] * a[2][2] - a[2][1] * a[1][2];
  adj[1][0] = a[2][0] * a[1][2] - a[1][0] * a[2][2];
  adj[2][0] = a[1][0] * a[2][1] - a[2][0] * a[1][1];
  adj[0][1] = a[2][1] * a[0][2] - a[0][1] * a[2][2];
  adj[1][1] = a[0][0] * a[2][2] - a[2][0] * a[0][2];
  adj[2][1] = a[2][0] * a[0][1] - a[0][0] * a[2][1];
  adj[0][2] = a[0][1] * a[1][2] - a[1][1] * a[0][2];
  adj[1][2] = a[1][0] * a[0][2] - a[0][0] * a[1][2];
  adj[2][2] = a[0][0] * a[1][1] - a[1][0] * a[0][1];
  return adj;
}

bool finiteMatrix(const glm::dmat4& m) {
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      if (!std::isfinite(m[c][r])) return false;
    }
  }
  return true;
}

}  // namespace

glm::dmat3 normalMatrix(const glm::dmat4& m) {
  glm::dmat3 a(m);
  // The block scaled to a largest element of 1 first, so that the
  // adjugate's products of two elements stay within double range whatever
  // the scale; the direction of the inverse transpose is unchanged.
  const double size = largestMagnitude(a);
  if (!(size > 0.0) || !std::isfinite(size)) return glm::dmat3(0.0);
  a /= size;
  // inverse transpose = adj(a)^T / det(a): the adjugate's transpose, turned
  // round for a reflection.
  glm::dmat3 n = glm::transpose(adjugate(a));
  if (glm::determinant(a) < 0.0) n = -n;
  const double largest = largestMagnitude(n);
  return largest > 0.0 ? n / largest : n;
}

std::optional<glm::dmat4> transformRelativeTo(const Prim& prim, const Prim& ancestor) {
  Prim p = prim;
  while (p.isValid() && !(p == ancestor)) p = p.isPseudoRoot() ? Prim() : p.parent();
  if (!p.isValid()) return std::nullopt;  // not below (or at) the ancestor
  glm::dmat4 relative(1.0);
  for (p = prim; !(p == ancestor); p = p.parent()) {
    bool resets = false;
    const glm::dmat4 local = p.localTransform(&resets);
    if (resets) {
      // The chain is cut: the prim hangs from the world, not the ancestor.
      const glm::dmat4 ancestorWorld = ancestor.localToWorld();
      if (glm::determinant(ancestorWorld) == 0.0) return std::nullopt;
      const glm::dmat4 result = glm::inverse(ancestorWorld) * prim.localToWorld();
      if (!finiteMatrix(result)) return std::nullopt;
      return result;
    }
    // World = parent's world * local in glm's order on this storage, so the
    // product from the ancestor down is built by multiplying on the left.
    relative = local * relative;
  }
  return relative;
}

}  // namespace HX::Scene::Usd
