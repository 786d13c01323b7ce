#include "physics/detail/ball_joint.h"

#include <algorithm>
#include <cmath>

namespace HX::Detail {
namespace {

constexpr double kTurn = 2.0 * SIMD_PI;

// x moved by whole turns to lie within half a turn of `near`.
double wrapNear(double x, double near) { return x + kTurn * std::round((near - x) / kTurn); }

double distance2(const double a[3], const double b[3]) {
  double sum = 0;
  for (int k = 0; k < 3; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return sum;
}

}  // namespace

btQuaternion ballRotation(const double angles[3]) {
  return btQuaternion(btVector3(1, 0, 0), angles[0]) * btQuaternion(btVector3(0, 1, 0), angles[1]) *
         btQuaternion(btVector3(0, 0, 1), angles[2]);
}

void ballAngles(const btQuaternion& rotation, const double near[3], double out[3]) {
  const btMatrix3x3 r(rotation.normalized());
  // r = Rx(a0) Ry(a1) Rz(a2): its first row is (c1 c2, -c1 s2, s1), its last
  // column (s1, -s0 c1, c0 c1).
  const double cos1 = std::hypot(r[0][0], r[0][1]);
  const double a1 = std::atan2(r[0][2], cos1);
  if (cos1 < 1e-10) {
    // a1 = ±π/2: only a0 + a2 (a1 > 0) or a2 - a0 (a1 < 0) is defined, by
    // the second row (sin, cos of it); a0 keeps its value.
    const double sum = std::atan2(r[1][0], r[1][1]);
    out[0] = near[0];
    out[1] = wrapNear(a1, near[1]);
    out[2] = wrapNear(a1 > 0 ? sum - near[0] : sum + near[0], near[2]);
    return;
  }
  const double a0 = std::atan2(-r[1][2], r[2][2]);
  const double a2 = std::atan2(-r[0][1], r[0][0]);
  const double first[3] = {wrapNear(a0, near[0]), wrapNear(a1, near[1]), wrapNear(a2, near[2])};
  const double second[3] = {wrapNear(a0 + SIMD_PI, near[0]), wrapNear(SIMD_PI - a1, near[1]),
                            wrapNear(a2 + SIMD_PI, near[2])};
  const double* best = distance2(first, near) <= distance2(second, near) ? first : second;
  std::copy(best, best + 3, out);
}

void ballRates(const double angles[3], btVector3 rates[3], btVector3 axes[3]) {
  const double s1 = std::sin(angles[1]), c1 = std::cos(angles[1]);
  const double s2 = std::sin(angles[2]), c2 = std::cos(angles[2]);
  // ω = Rz(a2)ᵀ Ry(a1)ᵀ x ȧ0 + Rz(a2)ᵀ y ȧ1 + z ȧ2.
  axes[0] = btVector3(c2 * c1, -s2 * c1, s1);
  axes[1] = btVector3(s2, c2, 0);
  axes[2] = btVector3(0, 0, 1);
  const double c = std::copysign(std::max(std::abs(c1), kBallLeastCosine), c1);
  rates[0] = btVector3(c2 / c, -s2 / c, 0);
  rates[1] = btVector3(s2, c2, 0);
  rates[2] = btVector3(-s1 * c2 / c, s1 * s2 / c, 1);
}

}  // namespace HX::Detail
