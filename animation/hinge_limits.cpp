#include "animation/hinge_limits.h"

#include <algorithm>
#include <cmath>

namespace HX::Animation {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// Distance from a to b along the circle, in [0, π].
double circleDistance(double a, double b) { return std::abs(std::remainder(a - b, kTwoPi)); }
}  // namespace

float limitHingeAngle(float angle, float lower, float upper) {
  if (angle >= lower && angle <= upper) return angle;
  if (std::isnan(angle)) return angle;
  if (!std::isfinite(angle) || !(lower <= upper)) return std::min(std::max(angle, lower), upper);
  // The congruent angle nearest to `angle` on the side of the range: the
  // fewest whole turns that reach past the near limit (double precision, so
  // the turns count exactly for any float angle in use).
  const double a = angle;
  const double turned = a < lower ? a + std::ceil((lower - a) / kTwoPi) * kTwoPi
                                  : a - std::ceil((a - upper) / kTwoPi) * kTwoPi;
  if (turned >= lower && turned <= upper) {
    // Rounding to float may step an ulp past a limit.
    return std::min(std::max(static_cast<float>(turned), lower), upper);
  }
  return circleDistance(a, lower) <= circleDistance(a, upper) ? lower : upper;
}

}  // namespace HX::Animation
