#pragma once
// Volume, centre of volume and inertia of the solid that a closed triangle
// surface bounds, summed over signed tetrahedra from one apex to each
// triangle. Used where a mesh stands for a solid of uniform density: convex
// hull cooking in the physics and mesh geoms in the robot importers.
//
// Units are those of the points: volume in length^3, the tensor in length^5
// (multiply by a density to get mass times length^2). Double precision
// throughout, allocation-free, never throws.
//
// Triangles wound counter-clockwise seen from outside add positive volume.
// For a closed surface the sums do not depend on the apex; an apex near the
// points (their mean, say) keeps the rounding small. An inside-out closed
// surface gives the exact negatives of volume and tensor, and the same
// centre. For an open surface the results depend on the apex; vectorArea()
// tells such a surface apart: it is zero for every closed one.

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace HX::Geometry {

class SolidIntegrals {
 public:
  explicit SolidIntegrals(const glm::dvec3& apex = glm::dvec3(0.0)) : apex_(apex) {}

  void addTriangle(const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c);

  // Signed volume of the solid.
  double volume() const { return volume_; }
  // The centre of volume; the apex while the volume is zero.
  glm::dvec3 centre() const;
  // Inertia tensor about centre() at unit density, in the points' frame;
  // negative for an inside-out surface. Zero while the volume is zero.
  glm::dmat3 inertia() const;
  // Sum of the triangles' area vectors (half the cross product of two
  // edges): zero, up to rounding, exactly when every edge is met once in
  // each direction, as on a closed, consistently wound surface.
  glm::dvec3 vectorArea() const { return vectorArea_; }
  // Sum of the triangles' areas.
  double area() const { return area_; }

 private:
  glm::dvec3 apex_;
  double volume_ = 0.0;
  glm::dvec3 moment_{0.0};      // first moment of volume, about the apex
  glm::dmat3 covariance_{0.0};  // integral of x x^T over the volume, about the apex
  glm::dvec3 vectorArea_{0.0};
  double area_ = 0.0;
};

}  // namespace HX::Geometry
