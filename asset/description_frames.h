#pragma once
// Frames shared by the robot importers (URDF, MJCF): the principal axes of an
// inertia tensor, and the rotation that re-expresses a description read in
// the files' convention (Z up, X forward) in a caller's target convention.
//
// Internal to hx_asset. Pure functions; nothing here prints.

#include <optional>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "foundation/glm_utils.h"

namespace HX::Asset::Detail {

// A symmetric inertia tensor as principal moments and the rotation of the
// principal frame: tensor = R * diag(moments) * R^T with R = `frame`.
struct PrincipalInertia {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3f moments;
  Eigen::Quaternionf frame;
};

// The principal moments in ascending order with a right-handed frame, or
// nullopt when the tensor holds a non-finite entry or the solver fails (a
// caller must not pass NaN moments on as success). Only the lower triangle
// is read.
std::optional<PrincipalInertia> principalInertia(const Eigen::Matrix3f& tensor);

// The unit quaternion of R = B(target)^T * B(z_up_x_forward), B being
// coordinateReferenceBasis. Throws std::invalid_argument "unknown coordinate
// system" for a value outside the enumeration.
Eigen::Quaternionf conversionRotation(HX::Utils::CoordinateSystem target);

}  // namespace HX::Asset::Detail
