#include "physics/articulation_joint_rows.h"

#include "asset/articulation_desc.h"
#include "physics/detail/ball_joint.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>

namespace HX::Detail {

ArticulationJointRows::ArticulationJointRows(btMultiBody* body, std::vector<JointDofRow> dofs,
                                             std::vector<BallJoint> balls)
    : btMultiBodyConstraint(body, nullptr, -1, -1, static_cast<int>(dofs.size()) * ROWS_PER_DOF, false,
                            MULTIBODY_CONSTRAINT_LIMIT),
      dofs_(std::move(dofs)),
      balls_(std::move(balls)),
      armatured_(dynamic_cast<ArmaturedMultiBody*>(body)) {
  finalizeMultiDof();
  readBalls();
  syncArmature();
  warm_.reserve(2 * dofs_.size());
}

void ArticulationJointRows::syncArmature() {
  ArmaturedMultiBody* body = armatured_;
  if (!body) return;
  body->armature.clear();
  for (const JointDofRow& dof : dofs_) {
    if (dof.velocityIndex < 0 || dof.ball >= 0 || !(dof.armature > 0)) continue;
    body->armature.resize(static_cast<size_t>(body->getNumDofs()) + 6, btScalar(0));
    body->armature[static_cast<size_t>(dof.velocityIndex)] += dof.armature;
  }
}

void ArticulationJointRows::updateBallRates(int b) {
  const BallJoint& ball = balls_[b];
  JointDofRow* dof = &dofs_[ball.firstDof];
  const double angles[3] = {dof[0].position, dof[1].position, dof[2].position};
  btVector3 rates[3], axes[3];
  ballRates(angles, rates, axes);
  for (int k = 0; k < 3; ++k) {
    dof[k].rate = quatRotate(ball.frame, rates[k]);
    dof[k].axis = quatRotate(ball.frame, axes[k]);
  }
}

void ArticulationJointRows::readBalls() {
  for (int b = 0; b < static_cast<int>(balls_.size()); ++b) {
    const BallJoint& ball = balls_[b];
    // Bullet's joint rotation is in the link frame: q = F R F⁻¹ for the
    // ball's rotation R in its frame F.
    const btScalar* q = m_bodyA->getJointPosMultiDof(ball.link);
    const btQuaternion rotation = ball.frame.inverse() * btQuaternion(q[0], q[1], q[2], q[3]) * ball.frame;
    JointDofRow* dof = &dofs_[ball.firstDof];
    const double near[3] = {dof[0].position, dof[1].position, dof[2].position};
    double angles[3];
    ballAngles(rotation, near, angles);
    for (int k = 0; k < 3; ++k) dof[k].position = angles[k];
    updateBallRates(b);
  }
}

void ArticulationJointRows::setBallAngles(int b, const double angles[3]) {
  const BallJoint& ball = balls_[b];
  const btQuaternion q = ball.frame * ballRotation(angles) * ball.frame.inverse();
  const double pos[4] = {q.x(), q.y(), q.z(), q.w()};
  m_bodyA->setJointPosMultiDof(ball.link, pos);
  for (int k = 0; k < 3; ++k) dofs_[ball.firstDof + k].position = angles[k];
  updateBallRates(b);
}

void ArticulationJointRows::setBallRates(int b, const double rates[3]) {
  const BallJoint& ball = balls_[b];
  btVector3 omega(0, 0, 0);
  for (int k = 0; k < 3; ++k) omega += dofs_[ball.firstDof + k].axis * rates[k];
  const double w[3] = {omega.x(), omega.y(), omega.z()};
  m_bodyA->setJointVelMultiDof(ball.link, w);
}

void ArticulationJointRows::finalizeMultiDof() {
  // The rows keep their Jacobians in the solver's arrays, not here: only the
  // per-row impulse and position slots Bullet's accessors read (Bullet's
  // allocateJacobiansMultiDof would add a dense Jacobian per row, 4 · DOFs ·
  // (DOFs + 6) entries).
  updateJacobianSizes();
  m_posOffset = m_numRows;
  m_data.resize(2 * m_numRows);
  m_numDofsFinalized = m_jacSizeBoth;
}

int ArticulationJointRows::getIslandIdA() const {
  // Every collider of one multibody lies in the same island.
  if (const btMultiBodyLinkCollider* base = m_bodyA->getBaseCollider()) return base->getIslandTag();
  for (int i = 0; i < m_bodyA->getNumLinks(); ++i)
    if (const btMultiBodyLinkCollider* col = m_bodyA->getLink(i).m_collider) return col->getIslandTag();
  return -1;
}

int ArticulationJointRows::getIslandIdB() const { return getIslandIdA(); }

double ArticulationJointRows::driveForce(int dof) const {
  if (dof < 0 || dof >= static_cast<int>(dofs_.size()) || lastStep_ <= 0.0) return 0.0;
  return m_data[dof * ROWS_PER_DOF + DRIVE] / lastStep_;  // cached impulse of the row
}

void ArticulationJointRows::addRow(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data,
                                   MultiBodyResponses& responses, int dof, Row row, double target, double cfm,
                                   double lo, double hi) {
  const JointDofRow& entry = dofs_[dof];
  responses.startRow(data);
  btMultiBodySolverConstraint& c = rows.expandNonInitializing();
  // A unit Jacobian on the DOF: the row's response is the column of the
  // body's response matrix, its effective inverse mass the diagonal entry.
  // A ball's DOF has its rate row over the ball's three velocities.
  const int index = entry.ball >= 0 ? balls_[entry.ball].velocityIndex : entry.velocityIndex;
  const RowEnd end =
      responses.addRowEnd(data, *m_bodyA, [&](btScalar* jacobian, const MultiBodyResponse& r, int* nonzero) {
        if (entry.ball < 0) {  // a joint DOF's velocity, never the base's
          jacobian[index] = 1;
          nonzero[0] = index;
          return 1;
        }
        for (int k = 0; k < 3; ++k) {
          jacobian[index + k] = entry.rate[k];
          nonzero[k] = index + k;
        }
        return r.nonzeroEntries(jacobian, nonzero, 3);
      });
  c.m_multiBodyA = m_bodyA;
  c.m_multiBodyB = nullptr;
  c.m_linkA = m_linkA;
  c.m_linkB = m_linkB;
  c.m_solverBodyIdA = c.m_solverBodyIdB = -1;  // no rigid body at either end
  c.m_deltaVelAindex = end.deltaVelocityIndex;
  c.m_jacAindex = end.rowIndex;
  const btVector3 zero(0, 0, 0);
  c.m_relpos1CrossNormal = c.m_contactNormal1 = c.m_relpos2CrossNormal = c.m_contactNormal2 = zero;
  c.m_angularComponentA = c.m_angularComponentB = zero;
  c.m_friction = 0;
  c.m_appliedImpulse = 0;
  c.m_appliedPushImpulse = 0;
  c.m_rhsPenetration = 0;
  c.m_lowerLimit = lo;
  c.m_upperLimit = hi;
  const double velocity = this->velocity(dof, m_bodyA->getVelocityVector());
  const btScalar* response = &data.m_deltaVelocitiesUnitImpulse[end.jacobianIndex + index];
  const double inverseMass =
      entry.ball < 0 ? response[0] : entry.rate.dot(btVector3(response[0], response[1], response[2]));
  const double denominator = inverseMass + cfm;
  c.m_jacDiagABInv = denominator > 0 ? 1.0 / denominator : 0.0;
  c.m_rhs = (target - velocity) * c.m_jacDiagABInv;
  c.m_cfm = cfm * c.m_jacDiagABInv;
  c.m_orgConstraint = this;
  c.m_orgDofIndex = dof * ROWS_PER_DOF + row;
}

void ArticulationJointRows::createConstraintRows(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data,
                                                 const btContactSolverInfo& info) {
  ownResponses_.clear();
  createRows(rows, data, info, ownResponses_);
}

template <typename Visit>
void ArticulationJointRows::forEachRow(const btContactSolverInfo& info, Visit&& visit, bool& beyond) const {
  const double h = info.m_timeStep;
  beyond = false;
  if (!(h > 0)) return;
  const btScalar* velocities = m_bodyA->getVelocityVector();
  // The response of this step holds the armature of every DOF but a ball's.
  const bool armatureInResponse = armatured_ && armatured_->armatureInResponse;
  for (int d = 0; d < static_cast<int>(dofs_.size()); ++d) {
    const JointDofRow& dof = dofs_[d];
    if (dof.velocityIndex < 0) continue;
    const double q = position(d);
    const double v = velocity(d, velocities);

    const double k = dof.stiffness, c = dof.damping;
    const double resistance = k * h + c;  // N·m·s/rad of the implicit drive
    if (resistance > 0 && dof.forceLimit > 0) {
      const double target = std::clamp((k * (dof.targetPosition - q) + c * dof.targetVelocity) / resistance,
                                       -dof.driveSpeedLimit, dof.driveSpeedLimit);
      const double bound = std::isfinite(dof.forceLimit) ? dof.forceLimit * h : SIMD_INFINITY;
      visit(d, DRIVE, target, 1.0 / (h * resistance), -bound, bound);
    }
    if (dof.armature > 0 && !(armatureInResponse && dof.ball < 0)) {
      visit(d, ARMATURE, startRecorded_ ? dof.startVelocity : v, 1.0 / dof.armature, -SIMD_INFINITY, SIMD_INFINITY);
    }
    // Limits: allow reaching the bound within this step; push back out of a
    // violation with the world's error reduction, up to kLimitSlop of it;
    // what lies deeper the push-out brings back (by positions, when the
    // world splits its impulses). A side at the description's no-limit
    // value gets no row, however far the DOF travels.
    if (dof.lower <= dof.upper) {
      const double below = dof.lower - q;  // > 0: violated
      const double above = dof.upper - q;  // < 0: violated
      const double reach = std::abs(v) * h * 2 + 0.1;
      const double slop = info.m_splitImpulse ? kLimitSlop : SIMD_INFINITY;
      if (dof.lower > -Asset::JointDesc::kNoLimit && below > -reach) {
        visit(d, LOWER, below > 0 ? std::min(below, slop) * info.m_erp / h : below / h, 0, 0,
               SIMD_INFINITY);
        if (below > slop) beyond = true;
      }
      if (dof.upper < Asset::JointDesc::kNoLimit && above < reach) {
        visit(d, UPPER, above < 0 ? std::max(above, -slop) * info.m_erp / h : above / h, 0,
               -SIMD_INFINITY, 0);
        if (above < -slop) beyond = true;
      }
    }
  }
}

void ArticulationJointRows::forgetLimitImpulses() {
  if (m_data.size() < 2 * m_numRows) return;  // not finalised: no impulse kept yet
  for (size_t d = 0; d < dofs_.size(); ++d)
    for (const Row row : {LOWER, UPPER}) internalSetAppliedImpulse(int(d) * ROWS_PER_DOF + row, 0);
}

int ArticulationJointRows::countRows(const btContactSolverInfo& info) const {
  int rows = 0;
  bool beyond = false;
  forEachRow(info, [&rows](int, Row, double, double, double, double) { ++rows; }, beyond);
  return rows;
}

void ArticulationJointRows::createRows(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data,
                                       const btContactSolverInfo& info, MultiBodyResponses& responses) {
  if (m_numDofsFinalized != m_jacSizeBoth) finalizeMultiDof();
  lastStep_ = info.m_timeStep;
  // A limit row made this step starts from its last impulse, which the
  // solve's set-up reads as its warm start; every other row, and a limit
  // row not made (so that it starts the next time from nothing), from zero.
  warm_.clear();
  forEachRow(
      info,
      [&](int d, Row row, double target, double cfm, double lo, double hi) {
        const int index = d * ROWS_PER_DOF + row;
        if (row == LOWER || row == UPPER) warm_.emplace_back(index, getAppliedImpulse(index));
        addRow(rows, data, responses, d, row, target, cfm, lo, hi);
      },
      beyondLimits_);
  for (int r = 0; r < m_numRows; ++r) internalSetAppliedImpulse(r, 0);
  for (const auto& [index, impulse] : warm_) internalSetAppliedImpulse(index, impulse);
}

}  // namespace HX::Detail
