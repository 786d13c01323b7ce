#pragma once
// The one refusal of non-finite input shared by the engine's setters and the
// Python binding: a NaN or an infinity in a state, target, gain or force
// would poison the whole world at the next step, so it is refused before
// anything changes with std::invalid_argument `name` + " must be finite".
// Names are the API's argument names ("targets", "rot_xyzw", ...), so C++
// and Python callers read the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace HX::Physics {

// Index of the first NaN or infinity among `count` floats, or `count`. The
// common all-finite case is one branch-free pass over the exponent bits
// (all ones only for NaN and infinities), which the compiler vectorises; the
// element is located only when there is one.
inline size_t firstNonFinite(const float* values, size_t count) {
  uint32_t any = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, values + i, sizeof bits);
    any |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  if (any == 0) return count;
  size_t i = 0;
  while (std::isfinite(values[i])) ++i;
  return i;
}

// `allowPositiveInfinity` admits +inf (an unlimited effort limit).
inline void requireFinite(const float* values, size_t count, const char* name, bool allowPositiveInfinity = false) {
  if (!allowPositiveInfinity) {
    if (firstNonFinite(values, count) != count) throw std::invalid_argument(std::string(name) + " must be finite");
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    const float v = values[i];
    if (std::isfinite(v) || v == INFINITY) continue;
    throw std::invalid_argument(std::string(name) + " must be finite");
  }
}
inline void requireFinite(const std::vector<float>& values, const char* name, bool allowPositiveInfinity = false) {
  requireFinite(values.data(), values.size(), name, allowPositiveInfinity);
}
inline void requireFinite(float value, const char* name) { requireFinite(&value, 1, name); }
inline void requireFinite(const glm::vec3& v, const char* name) { requireFinite(&v.x, 3, name); }
// Any component order: every component is checked.
inline void requireFinite(const glm::quat& q, const char* name) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  requireFinite(xyzw, 4, name);
}
// A rotation handed to the solver: finite and of nonzero length. Other lengths
// are normalised downstream, but a zero quaternion turns every pose it touches
// into NaN at the next step; it is refused with `name` + " must be a nonzero
// quaternion" (non-finite input keeps the message above).
inline void requireRotation(const float* xyzw, const char* name) {
  requireFinite(xyzw, 4, name);
  const float lengthSquared = xyzw[0] * xyzw[0] + xyzw[1] * xyzw[1] + xyzw[2] * xyzw[2] + xyzw[3] * xyzw[3];
  if (!(lengthSquared >= 1e-12f)) throw std::invalid_argument(std::string(name) + " must be a nonzero quaternion");
}
inline void requireRotation(const glm::quat& q, const char* name) {
  const float xyzw[4] = {q.x, q.y, q.z, q.w};
  requireRotation(xyzw, name);
}

// Values that must also not be negative: drive stiffness and damping, force
// limits (`allowPositiveInfinity`: +inf is "unlimited"). A negative gain
// pushes a joint away from its target, which throws a robot about instead of
// holding it. NaN keeps the message above; a negative value is refused with
// `name` + " must be nonnegative".
inline void requireNonNegative(const float* values, size_t count, const char* name, bool allowPositiveInfinity = false) {
  requireFinite(values, count, name, allowPositiveInfinity);
  for (size_t i = 0; i < count; ++i)
    if (values[i] < 0.0f) throw std::invalid_argument(std::string(name) + " must be nonnegative");
}
inline void requireNonNegative(const std::vector<float>& values, const char* name, bool allowPositiveInfinity = false) {
  requireNonNegative(values.data(), values.size(), name, allowPositiveInfinity);
}
inline void requireNonNegative(float value, const char* name) { requireNonNegative(&value, 1, name); }

// The longest time step the world takes (s). A step is one linearisation of
// the motion: beyond a second, gravity alone moves a body metres between two
// looks at its contacts, and longer steps only overflow positions and
// speeds (MuJoCo, PyBullet and PhysX robots step at 1 ms to 50 ms).
inline constexpr float kMaxTimestep = 1.0f;

// A time step the world can take, in seconds: positive and at most
// kMaxTimestep. std::invalid_argument `name` + " must be positive and at most
// 1 s, got " + value.
inline void requireTimestep(float dt, const char* name) {
  if (dt > 0.0f && dt <= kMaxTimestep) return;
  char text[96];
  std::snprintf(text, sizeof text, " must be positive and at most %g s, got %g", static_cast<double>(kMaxTimestep),
                static_cast<double>(dt));
  throw std::invalid_argument(std::string(name) + text);
}

// The largest length the world holds (m): a collision shape's size, and how
// far a shape, a link's centre of mass, or a link's joint lies from the
// frame it is given in (its body, or the body it is jointed to). Contacts
// are solved to a fraction of a millimetre; shapes of 3e5 m already fall
// through the ground, and offsets of that size carry centimetres of
// round-off in the single-precision poses of descriptions.
inline constexpr float kMaxLength = 1e4f;
// The largest principal moment of inertia of a link (kg·m²): the heaviest
// link InertialDesc::kMaxMass spread over kMaxLength.
inline constexpr float kMaxMoment = 1e17f;

// The fastest an articulation's root is set to move (m/s): across the
// largest length the world holds within a second. Faster roots leave their
// contacts behind between two steps and their positions overflow single
// precision readers within a few thousand seconds.
inline constexpr float kMaxSpeed = 1e4f;
// The fastest an articulation's root is set to turn (rad/s), each
// component: the solver does not cap the root's turning (its links' turning
// relative to it is capped), and beyond this a step of 1/60 s turns it by
// more than a hundred and fifty radians.
inline constexpr float kMaxTurning = 1e4f;

// The largest magnitude a moving articulation's state takes (its root's
// position in m, rotation, velocities in m/s and rad/s, its joints'
// positions and velocities) before the engine counts it as blown up, as
// MuJoCo counts a "huge value" (its mjMAXVAL): no robot the world holds
// (kMaxLength, kMaxSpeed) gets there but by an unstable step, and the next
// steps turn such a state into NaN.
inline constexpr double kMaxStateMagnitude = 1e10;

// Whether every one of `count` values is finite and at most `bound` in
// magnitude (NaN fails): one branch-free pass, which the compiler
// vectorises.
inline bool allWithin(const double* values, size_t count, double bound) {
  bool within = true;
  for (size_t i = 0; i < count; ++i) within &= std::abs(values[i]) <= bound;
  return within;
}

// std::invalid_argument "<what> <value> <unit> exceeds <bound> <unit>, <rule>"
// unless 0 <= value <= bound (NaN fails): how the engine refuses a size it
// cannot hold, naming the value and the bound.
inline void requireAtMost(double value, double bound, const char* what, const char* unit, const char* rule) {
  if (value >= 0.0 && value <= bound) return;
  char text[96];
  std::snprintf(text, sizeof text, " %g %s exceeds %g %s, ", value, unit, bound, unit);
  throw std::invalid_argument(std::string(what) + text + rule);
}

// The densities a rigid body can be given (mass per unit volume, world
// units: kg/m³ in a metre world). Outside them the solver cannot keep the
// body on the ground: far lighter bodies take the contact's correction as a
// huge velocity, far heavier ones sink through it. Water is 1000, steel
// 7850, osmium 22590; the default is 1.
inline constexpr float kMinDensity = 1e-3f;
inline constexpr float kMaxDensity = 1e5f;
// std::invalid_argument "<operation>: density must lie in [0.001, 100000]
// (what the world can hold), got <density>" for NaN and values outside.
inline void requireDensity(float density, const char* operation) {
  if (density >= kMinDensity && density <= kMaxDensity) return;
  char text[160];
  std::snprintf(text, sizeof text, ": density must lie in [%g, %g] (what the world can hold), got %g",
                static_cast<double>(kMinDensity), static_cast<double>(kMaxDensity), static_cast<double>(density));
  throw std::invalid_argument(std::string(operation) + text);
}

}  // namespace HX::Physics
