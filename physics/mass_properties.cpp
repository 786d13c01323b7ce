// Mass and inertia of a set of shapes at a uniform density, in the actor
// frame, diagonalised into a principal centre-of-mass frame.

#include <cmath>

#include <Eigen/Eigenvalues>
#include <glm/gtc/quaternion.hpp>

#include "foundation/convex_hull.h"
#include "physics/detail/bullet_world.h"

namespace HX::Detail {

namespace {

struct Solid {
  double volume = 0.0;
  Eigen::Vector3d com = Eigen::Vector3d::Zero();   // shape frame
  Eigen::Matrix3d unit_inertia = Eigen::Matrix3d::Zero();  // density 1, about com, shape frame
};

// Works at density 1 in double precision. A type without mass, or a convex shape with no mesh,
// leaves the zero defaults, which computeMassProperties skips by their volume.
Solid solidOf(const PhysicsGeometry& g) {
  Solid s;
  switch (g.type) {
    case GeometryType::SPHERE: {
      const double r = g.radius;
      s.volume = 4.0 / 3.0 * M_PI * r * r * r;
      s.unit_inertia = Eigen::Matrix3d::Identity() * (0.4 * s.volume * r * r);
      break;
    }
    case GeometryType::BOX: {
      const double a = g.half_extents.x, b = g.half_extents.y, c = g.half_extents.z;
      s.volume = 8.0 * a * b * c;
      // With half extents the usual (width² + height²) / 12 becomes (b² + c²) / 3: a = b = c = 1
      // gives volume 8 and moments of 16/3.
      s.unit_inertia = (Eigen::Vector3d(b * b + c * c, a * a + c * c, a * a + b * b) * (s.volume / 3.0)).asDiagonal();
      break;
    }
    case GeometryType::CAPSULE: {
      // A cylinder of length 2h along X plus two hemispherical caps.
      const double r = g.radius, h = g.half_height;
      const double vc = M_PI * r * r * 2.0 * h;
      const double vs = 4.0 / 3.0 * M_PI * r * r * r;
      s.volume = vc + vs;
      const double axial = vc * r * r / 2.0 + vs * 0.4 * r * r;
      // Each cap's centroid lies 3r/8 beyond the cylinder's end, so moving the caps out by h adds
      // h² + 2 · h · 3r/8, the 0.75 h r term.
      const double perpendicular = vc * (r * r / 4.0 + (2.0 * h) * (2.0 * h) / 12.0) + vs * (0.4 * r * r + h * h + 0.75 * h * r);
      s.unit_inertia = Eigen::Vector3d(axial, perpendicular, perpendicular).asDiagonal();
      break;
    }
    case GeometryType::CONVEX_MESH: {
      if (!g.convex_mesh) break;
      const ConvexMesh& m = *g.convex_mesh;
      const Eigen::Vector3d k(g.mesh_scale.x, g.mesh_scale.y, g.mesh_scale.z);
      const double det = k.x() * k.y() * k.z();
      s.volume = m.volume * det;
      s.com = Eigen::Vector3d(m.center_of_mass.x, m.center_of_mass.y, m.center_of_mass.z).cwiseProduct(k);
      // Scale the second moments: I = tr(C)·E − C with C the covariance.
      Eigen::Matrix3d inertia;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inertia(i, j) = m.unit_inertia[j][i];
      const Eigen::Matrix3d cov = Eigen::Matrix3d::Identity() * (0.5 * inertia.trace()) - inertia;
      // Lengths scale the covariance on both sides and volume scales it by det. A unit cube has
      // covariance 1/12 per axis; scaled by (2, 1, 1) it becomes (2/3, 1/6, 1/6), so the inertia
      // is (1/3, 5/6, 5/6), that of a 2×1×1 box.
      const Eigen::Matrix3d scaled_cov = k.asDiagonal() * cov * k.asDiagonal() * det;
      s.unit_inertia = Eigen::Matrix3d::Identity() * scaled_cov.trace() - scaled_cov;
      break;
    }
    default: break;  // planes, meshes and height fields carry no mass
  }
  return s;
}

}  // namespace

// Turns each solid into the actor's axes, merges them with combineSolids, then diagonalises the
// sum. Returns default properties when the total mass is zero, negative or not finite.
MassProperties computeMassProperties(const std::vector<ShapeRecord>& shapes, float density) {
  std::vector<Geometry::SolidMass> solids;
  for (const ShapeRecord& shape : shapes) {
    const Solid s = solidOf(shape.geometry);
    if (s.volume <= 0.0) continue;
    const glm::quat q = shape.local_pose.rotation;
    const glm::dmat3 r = glm::mat3_cast(glm::dquat(q.w, q.x, q.y, q.z));
    glm::dmat3 unit;
    // glm indexes column first and Eigen row first, hence the swapped indices.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) unit[j][i] = s.unit_inertia(i, j);
    const glm::dvec3 com(s.com.x(), s.com.y(), s.com.z());
    // Density enters here, once in the mass and once in the inertia. R I Rᵀ turns the tensor's
    // axes only; it stays about the solid's own centre of mass.
    solids.push_back({s.volume * density, glm::dvec3(shape.local_pose.position) + r * com,
                      r * (unit * static_cast<double>(density)) * glm::transpose(r)});
  }
  MassProperties props;
  const Geometry::SolidMass total = Geometry::combineSolids(solids);
  const double mass = total.mass;
  // Written as a negation so that a NaN mass is caught too.
  if (!(mass > 0.0) || !std::isfinite(mass)) return props;
  const Eigen::Vector3d com(total.centre.x, total.centre.y, total.centre.z);
  Eigen::Matrix3d inertia;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) inertia(i, j) = total.inertia[j][i];
  // An already diagonal tensor keeps the actor's axes (no arbitrary
  // eigenvector choice for symmetric bodies).
  const double off = std::abs(inertia(0, 1)) + std::abs(inertia(0, 2)) + std::abs(inertia(1, 2));
  Eigen::Vector3d moments = inertia.diagonal();
  Eigen::Quaterniond principal = Eigen::Quaterniond::Identity();
  // Measured against the trace, so the test does not depend on the body's size or mass.
  if (off > 1e-9 * inertia.trace()) {
    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(inertia);
    Eigen::Matrix3d axes = solver.eigenvectors();
    // The solver may return a left-handed set of axes, which no quaternion can represent. A
    // negated eigenvector is still an eigenvector, so the moments are unaffected.
    if (axes.determinant() < 0) axes.col(2) = -axes.col(2);
    principal = Eigen::Quaterniond(axes).normalized();
    // Eigenvalues come in the order of the eigenvector columns, so moments and axes must be taken
    // from the same solve.
    moments = solver.eigenvalues();
  }
  // Round-off can leave a vanishing moment slightly below zero.
  moments = moments.cwiseMax(0.0);
  props.mass = static_cast<float>(mass);
  props.cmass_local_pose.position = glm::vec3(com.x(), com.y(), com.z());
  props.cmass_local_pose.rotation = glm::quat(static_cast<float>(principal.w()), static_cast<float>(principal.x()),
                                              static_cast<float>(principal.y()), static_cast<float>(principal.z()));
  props.inertia = glm::vec3(moments.x(), moments.y(), moments.z());
  return props;
}

}  // namespace HX::Detail
