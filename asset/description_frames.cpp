/*
 * Diagonalises inertia tensors, tests and repairs the resulting moments, and rotates a
 * description's items into another coordinate convention. Both moment functions index their input
 * by the ascending order that principalInertia delivers, so the moments must not be permuted in
 * between. conversionRotation supplies a quaternion for convertDescriptionItems, which edits the
 * description in place, so a second call rotates it again.
 */
#include "asset/description_frames.h"

#include <Eigen/Eigenvalues>

namespace HX::Asset::Detail {
namespace {

// A zero or NaN quaternion fails the comparison and comes back unchanged.
Eigen::Quaternionf normalizedOrSelf(Eigen::Quaternionf q) {
  if (q.squaredNorm() > 0.0f) q.normalize();
  return q;
}

// glm indexes column first and Eigen row first; swapping the indices keeps the matrix from
// arriving transposed.
Eigen::Matrix3f toEigen(const glm::mat3& m) {
  Eigen::Matrix3f e;
  for (int c = 0; c < 3; ++c) {
    for (int r = 0; r < 3; ++r) e(r, c) = m[c][r];
  }
  return e;
}

template <typename Scalar>
std::optional<PrincipalInertiaOf<Scalar>> principalInertiaOf(const Eigen::Matrix<Scalar, 3, 3>& tensor) {
  if (!tensor.allFinite()) return std::nullopt;
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix<Scalar, 3, 3>> solver(tensor, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success || !solver.eigenvectors().allFinite()) return std::nullopt;
  // Eigenvalues ascend, with the eigenvectors as columns in the same order;
  // a reflection is turned into a rotation by flipping the first axis.
  Eigen::Matrix<Scalar, 3, 3> axes = solver.eigenvectors();
  // Negating an eigenvector leaves R * diag(moments) * R^T unchanged, while the quaternion
  // conversion needs determinant +1.
  if (axes.determinant() < Scalar(0)) axes.col(0) = -axes.col(0);
  PrincipalInertiaOf<Scalar> result;
  result.moments = solver.eigenvalues();
  result.frame = Eigen::Quaternion<Scalar>(axes);
  result.frame.normalize();
  return result;
}

}  // namespace

std::optional<PrincipalInertia> principalInertia(const Eigen::Matrix3f& tensor) { return principalInertiaOf(tensor); }

std::optional<PrincipalInertiaOf<double>> principalInertia(const Eigen::Matrix3d& tensor) {
  return principalInertiaOf(tensor);
}

InertiaMomentsFault inertiaMomentsFault(const Eigen::Vector3f& m) {
  constexpr float kRelativeTolerance = 1e-3f;
  // For 0.0833, 0.0833, 0.1667 the tolerance is about 0.00017, so the sum 0.1666 passes against
  // 0.16653.
  const float tolerance = kRelativeTolerance * m.cwiseAbs().maxCoeff();
  if (m.minCoeff() < -tolerance) return InertiaMomentsFault::NEGATIVE;
  if (m[0] + m[1] < m[2] - tolerance) return InertiaMomentsFault::TRIANGLE_INEQUALITY;
  return InertiaMomentsFault::NONE;
}

Eigen::Vector3f triangleBalancedMoments(const Eigen::Vector3f& m) {
  // The projection onto the half-space m0 + m1 - m2 >= 0, whose normal is
  // (1, 1, -1): the shortfall d moves each moment by d / 3.
  const float third = (m[2] - m[0] - m[1]) / 3.0f;
  // The negated comparison also returns NaN moments untouched. Moments 1, 1, 5 give a third of 1
  // and become 2, 2, 4.
  if (!(third > 0.0f)) return m;
  return {m[0] + third, m[1] + third, m[2] - third};
}

Eigen::Quaternionf conversionRotation(HX::Utils::CoordinateSystem target) {
  const Eigen::Matrix3f t = toEigen(HX::Utils::coordinateReferenceBasis(target));
  const Eigen::Matrix3f u = toEigen(HX::Utils::coordinateReferenceBasis(HX::Utils::CoordinateSystem::Z_UP_X_FORWARD));
  return normalizedOrSelf(Eigen::Quaternionf(Eigen::Matrix3f(t.transpose() * u)));
}

void convertDescriptionItems(const Eigen::Quaternionf& q, ArticulationDesc& articulation) {
  for (auto& [body, axes] : articulation.joints) {
    for (JointDesc& j : axes) j.axis = q * j.axis;
  }
  for (VisualGeomDesc& v : articulation.visual_geoms) {
    v.pos = q * v.pos;
    v.quat = normalizedOrSelf(q * v.quat);
  }
  for (auto& [name, site] : articulation.sites) {
    site.pos = q * site.pos;
    site.quat = normalizedOrSelf(q * site.quat);
    // The z axis is rotated only when the site has one.
    if (site.has_zaxis) site.zaxis = q * site.zaxis;
  }
  for (auto& [body, shapes] : articulation.collision_geoms) {
    for (CollisionGeomDesc& c : shapes) {
      c.pos = q * c.pos;
      c.quat = normalizedOrSelf(q * c.quat);
      if (c.has_from_to) {
        c.from_pos = q * c.from_pos;
        c.to_pos = q * c.to_pos;
      }
    }
  }
  // The moments need no change because they are measured along the principal axes, which turn with
  // the quaternion.
  for (auto& [body, inertial] : articulation.inertials) {
    inertial.com = q * inertial.com;
    inertial.quat = normalizedOrSelf(q * inertial.quat);
  }
}

}  // namespace HX::Asset::Detail
