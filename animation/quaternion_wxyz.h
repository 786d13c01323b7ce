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
// Euclidean norm is at most 1e-6. Values whose squares overflow single
// precision (up to FLT_MAX) are normalised in double precision instead of
// turning into zeros.
inline Eigen::Quaternionf normalizedQuatFromWxyz(float w, float x, float y, float z) {
  const float norm = std::sqrt(w * w + x * x + y * y + z * z);
  if (norm <= 1e-6f) return Eigen::Quaternionf::Identity();
  if (std::isinf(norm)) {
    const double dw = w, dx = x, dy = y, dz = z;
    const double n = std::sqrt(dw * dw + dx * dx + dy * dy + dz * dz);
    return Eigen::Quaternionf(static_cast<float>(dw / n), static_cast<float>(dx / n), static_cast<float>(dy / n),
                              static_cast<float>(dz / n));
  }
  return Eigen::Quaternionf(w / norm, x / norm, y / norm, z / norm);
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
