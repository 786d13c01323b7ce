#pragma once
// Internal: the three angles of a ball joint. Include only from .cpp files
// (Bullet headers).
//
// A ball is simulated as one spherical joint: Bullet integrates its rotation
// as a quaternion and its velocity is the child's angular velocity relative
// to the parent (3 entries, in the child's link frame), so no spin or pose
// makes its integration singular. What the articulation exposes are three
// angles (a0, a1, a2), the positions a chain of three hinges would have: the
// rotation is Rx(a0) Ry(a1) Rz(a2) in the ball's own frame (its x, y and z,
// each turn about the axis as the turns before left it), and the DOF
// velocities are the angles' rates. The map from angular velocity ω (ball
// frame) to the rates is
//     ω = Σ_k axis_k ȧ_k,     ȧ_k = rate_k · ω,
// whose rate rows grow as 1/cos(a1) towards a1 = ±π/2, where the first and
// last turn share an axis; the rotation and its integration stay regular
// there, only the split of the angles between a0 and a2 is then a choice
// (the one nearest the angles before).

#include <BulletDynamics/Featherstone/btMultiBody.h>

namespace HX::Detail {

// The rotation Rx(a0) Ry(a1) Rz(a2) (ball frame).
btQuaternion ballRotation(const double angles[3]);

// The angles of `rotation` (ball frame) nearest to `near`: of the two
// solutions (a0, a1, a2) and (a0 + π, π - a1, a2 + π), each angle moved by
// whole turns towards its value in `near`, the closer; at a1 = ±π/2 a0 keeps
// its value in `near`. So angles read once per step follow a ball turned
// continuously, across whole turns and through a1 = ±π/2.
void ballAngles(const btQuaternion& rotation, const double near[3], double out[3]);

// At `angles`: rates[k] · ω = ȧ_k and ω = Σ_k axes[k] ȧ_k (ball frame). The
// rows of the first and last angle are bounded by taking |cos(a1)| at least
// kBallLeastCosine.
inline constexpr double kBallLeastCosine = 1e-9;
void ballRates(const double angles[3], btVector3 rates[3], btVector3 axes[3]);

}  // namespace HX::Detail
