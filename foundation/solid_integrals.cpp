/*
 * Sums signed tetrahedra as triangles arrive and derives the centre and inertia from those sums on
 * request. Volume, moment and covariance are relative to the apex, so the queries shift them to
 * the centre.
 */
#include "foundation/solid_integrals.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace HX::Geometry {

void SolidIntegrals::addTriangle(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
  const glm::dvec3 p = a - apex_, q = b - apex_, r = c - apex_;
  const double v = glm::dot(p, glm::cross(q, r)) / 6.0;
  const glm::dvec3 s = p + q + r;
  volume_ += v;
  // The tetrahedron's centroid is (0 + p + q + r) / 4, hence s / 4.
  moment_ += v * s / 4.0;
  // Integral of x x^T over the tetrahedron (0, p, q, r): v/20 (p p^T + q q^T + r r^T + s s^T).
  covariance_ += (v / 20.0) * (glm::outerProduct(p, p) + glm::outerProduct(q, q) + glm::outerProduct(r, r) +
                               glm::outerProduct(s, s));
  const glm::dvec3 n = 0.5 * glm::cross(b - a, c - a);
  vectorArea_ += n;
  area_ += glm::length(n);
}

glm::dvec3 SolidIntegrals::centre() const {
  // Avoids dividing by zero before triangles arrive or when volumes cancel.
  if (volume_ == 0.0) return apex_;
  return apex_ + moment_ / volume_;
}

glm::dmat3 SolidIntegrals::inertia() const {
  if (volume_ == 0.0) return glm::dmat3(0.0);
  const glm::dvec3 offset = moment_ / volume_;
  // Parallel-axis shift from the apex to the centre.
  const glm::dmat3 central = covariance_ - volume_ * glm::outerProduct(offset, offset);
  const double trace = central[0][0] + central[1][1] + central[2][2];
  // Turns second moments into inertia: the xx entry becomes yy + zz.
  return glm::dmat3(trace) - central;
}

}  // namespace HX::Geometry
