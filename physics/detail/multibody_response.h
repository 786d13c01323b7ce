#pragma once
// Internal: the velocity response of multibodies to the solver rows of one
// island solve. Include only from .cpp files (Bullet headers).
//
// Bullet sets up every multibody row with one articulated-body pass
// (btMultiBody::calcAccelerationDeltasMultiDof): the change of the velocity
// vector per unit impulse along the row's Jacobian J. That map is linear and
// the same for every row of a multibody within a step, so it is computed once
// per multibody and solve as a matrix — the inverse of the joint-space mass
// matrix in Bullet's velocity layout (base angular, then base linear velocity,
// both in the world frame, then the joint velocities) — and each row's
// response is the matrix times J.

#include <memory>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraint.h>

namespace HX::Detail {

// One multibody's response matrix, the inverse of its joint-space mass
// matrix (assembled from the bodies' masses and inertias and Bullet's joint
// axes, then factored), so that every row's response agrees with Bullet's
// own pass to round-off; a body whose mass matrix is singular (a massless
// end of a chain) takes Bullet's pass per column instead. A body of more than
// kMaxDenseSize velocities keeps no matrix (its n² entries and n³ factoring
// would outgrow everything else of it): each response is Bullet's pass, O(n)
// time and memory. A fixed, static or kinematic base neither moves nor takes
// impulse: its six columns and rows are zero. Valid for the multibody's
// configuration when computed; `apply` and `column` of a body without the
// matrix need its articulated-body pass of this step (Bullet's
// computeAccelerationsArticulatedBodyAlgorithmMultiDof) and are not safe to
// call from two threads at once.
class MultiBodyResponse {
 public:
  static constexpr int kMaxDenseSize = 256;  // 6 + DOFs
  // Columns for `body`'s current state; reuses its storage, which grows only
  // for a body with more DOFs than any before. Scratch as Bullet's passes use.
  void compute(const btMultiBody& body, btAlignedObjectArray<btScalar>& scratch_r,
               btAlignedObjectArray<btVector3>& scratch_v);

  int size() const { return size_; }  // 6 + DOFs
  // Column j (the response to a unit impulse on velocity j), size() entries;
  // without the matrix it lives until the next call.
  const btScalar* column(int j) const;
  // out = response · jacobian, size() entries each (out must not alias).
  void apply(const btScalar* jacobian, btScalar* out) const;
  // The Jacobian of the speed along `direction` (world) of the world point
  // `point` on link `link` (-1: the base) of `body`, in the configuration of
  // the last compute(): the base's six entries and those of the DOFs on the
  // link's path to the root are written, the others left as they are.
  void contactJacobian(const btMultiBody& body, int link, const btVector3& point, const btVector3& direction,
                       btScalar* jacobian) const;
  // An upper bound on the speed of the fastest point of the base's and the
  // links' collision shapes (or centres of mass, for bodies without one) when
  // `body` moves with `velocities` (size() entries in the response's
  // layout), in the configuration of the last compute(): per body, its centre
  // of mass's speed plus its angular speed times the radius of its shapes
  // about that centre. m/s for a velocity vector in m/s and rad/s.
  btScalar fastestPoint(const btMultiBody& body, const btScalar* velocities);
  // The radius of link `link`'s shapes (-1: the base's) about its centre of
  // mass that fastestPoint uses (m), as of the last compute().
  btScalar reach(int link) const { return reach_[static_cast<size_t>(link) + 1]; }

 private:
  void computeFrames(const btMultiBody& body);
  bool invertMassMatrix(const btMultiBody& body);  // false: not positive definite

  std::vector<btScalar> columns_;  // column-major, size_ × size_; empty without the matrix
  mutable std::vector<btScalar> unit_;
  // Without the matrix: the body, and the scratch of Bullet's pass.
  const btMultiBody* body_ = nullptr;
  bool dense_ = true;
  mutable std::vector<btScalar> passColumn_, passForce_;
  mutable btAlignedObjectArray<btScalar> passR_;
  mutable btAlignedObjectArray<btVector3> passV_;
  // Scratch of the mass matrix: world frames of the base and links, and the
  // Jacobian columns of one body (DOF index, angular and linear part, inertia
  // times the angular part); the matrix, then its Cholesky factor.
  btAlignedObjectArray<btQuaternion> rotations_;
  btAlignedObjectArray<btMatrix3x3> frames_;
  std::vector<int> parents_;                  // per link
  btAlignedObjectArray<btVector3> top_, bottom_;  // per DOF: Bullet's motion subspace in the world frame
  btAlignedObjectArray<btVector3> origins_, angular_, linear_, inertial_;
  std::vector<int> index_;
  std::vector<btScalar> mass_;
  std::vector<btScalar> reach_;  // per body (base first): radius of its shapes about its centre of mass (m)
  btAlignedObjectArray<btVector3> omega_, velocity_;  // scratch of fastestPoint, per body
  int size_ = 0;
  int first_ = 0;  // first column that is not zero: 6 for a base that does not move
};

// One multibody end of a solver row: indices into btMultiBodyJacobianData.
struct RowEnd {
  int deltaVelocityIndex;  // the multibody's slot of m_deltaVelocities
  int jacobianIndex;       // the row's entries of m_jacobians and m_deltaVelocitiesUnitImpulse
};

// The responses of the multibodies of one solve (one solver's rows), each
// computed when a row first needs it. Storage is kept across solves, so
// steps of the same scene allocate nothing.
class MultiBodyResponses {
 public:
  // Forgets the last solve's responses: call before a solve sets up rows.
  void clear();

  // The response of the multibody whose delta-velocity slot is `deltaVelocityIndex`
  // (RowEnd::deltaVelocityIndex of a row end made in this solve).
  MultiBodyResponse& at(int deltaVelocityIndex) { return *responses_[byDeltaVelocityIndex_[deltaVelocityIndex]]; }

  // Appends one row end on `body` with Bullet's bookkeeping (the body's
  // delta-velocity slot, found by its companion id or made on its first row;
  // the row's Jacobian and response entries): `fill(jacobian, response)`
  // writes the 6 + DOFs Jacobian entries (zero on entry), then the response
  // is set.
  template <typename Fill>
  RowEnd addRowEnd(btMultiBodyJacobianData& data, btMultiBody& body, Fill&& fill) {
    const int n = body.getNumDofs() + 6;
    RowEnd end{body.getCompanionId(), data.m_jacobians.size()};
    if (end.deltaVelocityIndex < 0) {
      end.deltaVelocityIndex = data.m_deltaVelocities.size();
      body.setCompanionId(end.deltaVelocityIndex);
      data.m_deltaVelocities.resize(end.deltaVelocityIndex + n);
    }
    data.m_jacobians.resize(end.jacobianIndex + n);
    data.m_deltaVelocitiesUnitImpulse.resize(end.jacobianIndex + n);
    btScalar* jacobian = &data.m_jacobians[end.jacobianIndex];
    const MultiBodyResponse& response = of(body, end.deltaVelocityIndex, data);
    fill(jacobian, response);
    response.apply(jacobian, &data.m_deltaVelocitiesUnitImpulse[end.jacobianIndex]);
    return end;
  }

 private:
  const MultiBodyResponse& of(const btMultiBody& body, int deltaVelocityIndex, btMultiBodyJacobianData& data);

  std::vector<std::unique_ptr<MultiBodyResponse>> responses_;  // [0, used_) belong to this solve
  int used_ = 0;
  std::vector<int> byDeltaVelocityIndex_;  // index into responses_, -1: none yet
};

}  // namespace HX::Detail
