#pragma once
// Joint limits of a hinge, whose angle lives on a circle: angles 2π apart are
// the same pose, so an angle read in (-π, π] (or any other window) may be a
// valid pose of a hinge whose range reaches past ±π.

namespace HX::Animation {

// The angle (radians) within [lower, upper] that a hinge at `angle` is taken
// at:
// - `angle` itself when it lies in the range;
// - else the angle congruent to it (mod 2π) inside the range nearest to it
//   (a range of 2π or more holds one for every angle);
// - else the limit nearest to it on the circle (the lower at a tie).
// Infinite limits are open ends. A NaN angle comes back as it is; a
// non-finite angle, or limits with lower > upper, are clamped plainly (the
// lower limit first, then the upper).
float limitHingeAngle(float angle, float lower, float upper);

}  // namespace HX::Animation
