#pragma once
// Conversions between Eigen quaternions and the w-first float quadruples of the
// animation exchange forms (flat motion arrays, joint-coordinate vectors, MJCF
// "quat" text, printouts).
//
// Eigen::Quaternionf keeps its coefficients in memory as x, y, z, w, while its
// four-scalar constructor takes (w, x, y, z): every crossing between the two
// orders goes through these helpers so that no call site reorders by hand.

#include <cmath>

#include <Eigen/Geometry>

namespace HX::Animation {

// The unit quaternion of the w-first values, or the identity when their
// Euclidean norm is at most 1e-6. The norm is taken in double precision so that
// huge inputs (up to FLT_MAX) neither overflow to infinity nor turn into zeros.
inline Eigen::Quaternionf normalizedQuatFromWxyz(double w, double x, double y, double z) {
  const double norm = std::sqrt(w * w + x * x + y * y + z * z);
  if (norm <= 1e-6) return Eigen::Quaternionf::Identity();
  return Eigen::Quaternionf(static_cast<float>(w / norm), static_cast<float>(x / norm),
                            static_cast<float>(y / norm), static_cast<float>(z / norm));
}

// Reads four floats w, x, y, z and normalises them as above.
inline Eigen::Quaternionf normalizedQuatFromWxyz(const float* wxyz) {
  return normalizedQuatFromWxyz(wxyz[0], wxyz[1], wxyz[2], wxyz[3]);
}

// Writes q as four floats w, x, y, z.
inline void writeQuatWxyz(const Eigen::Quaternionf& q, float* wxyz) {
  wxyz[0] = q.w();
  wxyz[1] = q.x();
  wxyz[2] = q.y();
  wxyz[3] = q.z();
}

}  // namespace HX::Animation
