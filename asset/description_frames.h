#pragma once
// Frames shared by the robot importers (URDF, MJCF): the principal axes of an
// inertia tensor, and the rotation that re-expresses a description read in
// the files' convention (Z up, X forward) in a caller's target convention,
// applied to the description's items.
//
// Internal to hx_asset. Pure functions; nothing here prints.

#include <optional>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "asset/articulation_desc.h"
#include "foundation/glm_utils.h"

namespace HX::Asset::Detail {

// A symmetric inertia tensor as principal moments and the rotation of the
// principal frame: tensor = R * diag(moments) * R^T with R = `frame`.
template <typename Scalar>
struct PrincipalInertiaOf {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Matrix<Scalar, 3, 1> moments;
  Eigen::Quaternion<Scalar> frame;
};
using PrincipalInertia = PrincipalInertiaOf<float>;

// The principal moments in ascending order with a right-handed frame, or
// nullopt when the tensor holds a non-finite entry or the solver fails (a
// caller must not pass NaN moments on as success). Only the lower triangle
// is read.
std::optional<PrincipalInertia> principalInertia(const Eigen::Matrix3f& tensor);
// The same in double precision, for a tensor whose entries or moments may
// lie beyond single precision (a sum of large masses).
std::optional<PrincipalInertiaOf<double>> principalInertia(const Eigen::Matrix3d& tensor);

// Whether principal moments `m` (ascending, as principalInertia gives them)
// are a rigid body's: NEGATIVE when the least is negative (the tensor is not
// positive semi-definite), TRIANGLE_INEQUALITY when the two least sum to
// less than the largest. Both tests allow 1e-3 of the largest moment, so
// that tensors whose entries were rounded when written (a thin disc as
// 0.0833 0.0833 0.1667) and the solver's own rounding still pass.
enum class InertiaMomentsFault { NONE, NEGATIVE, TRIANGLE_INEQUALITY };
InertiaMomentsFault inertiaMomentsFault(const Eigen::Vector3f& m);

// The moments nearest to `m` (ascending, non-negative; Euclidean distance)
// whose two least sum to at least the largest: `m` when they do, else `m`
// moved along (1, 1, -1) onto m0 + m1 = m2, the moments of a flat body. The
// order is kept (each of the two least rises by a third of the shortfall,
// the largest falls by as much).
Eigen::Vector3f triangleBalancedMoments(const Eigen::Vector3f& m);

// The unit quaternion of R = B(target)^T * B(z_up_x_forward), B being
// coordinateReferenceBasis. Throws std::invalid_argument "unknown coordinate
// system" for a value outside the enumeration.
Eigen::Quaternionf conversionRotation(HX::Utils::CoordinateSystem target);

// Re-expresses every body-frame item of a description by the rotation q:
// positions and directions (joint axes, site z axes, segment ends) become
// q * v and orientations q * r (normalised), so each item keeps its own
// axes. Sizes, meshes, scales, moments, limits and gains stay; the skeleton
// is the caller's.
void convertDescriptionItems(const Eigen::Quaternionf& q, ArticulationDesc& articulation);

}  // namespace HX::Asset::Detail
