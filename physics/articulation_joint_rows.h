#pragma once
// Internal to the articulation build: one Bullet multibody constraint per
// articulation that carries the joint drives, armature and joint limits of
// every DOF as solver rows. Include only from .cpp files (Bullet headers).
//
// Drives are implicit PD drives in physical units. For one DOF with position
// q, velocity v, stiffness k (N·m/rad or N/m), damping d (N·m·s/rad or
// N·s/m), targets q* and v* and step h, the drive force is evaluated at the
// end of the step,
//     tau = k (q* - q - h v') + d (v* - v'),
// v' being the velocity after the step. As a velocity constraint this is a
// soft row with target velocity (k (q* - q) + d v*) / (k h + d) and
// constraint force mixing 1 / (h (k h + d)); its impulse is clamped to the
// force limit times h. The drive is stable for any gains at any step.
// The target velocity is held within the DOF's drive speed limit (the
// articulation's turning cap, for a DOF that turns a link): a stiff drive
// far from its target turns its joint towards it at that speed, as a
// velocity drive of damping k h + d, instead of asking within one step for
// a speed the cap would cut after the solve, its impulse meanwhile
// thrusting what the joint touches (kp 1e12 then moves a robot as kp 1e4).
//
// Armature a adds a to the DOF's joint-space inertia. On a multibody whose
// joint-space mass matrix is factored (ArmaturedMultiBody, whose `armature`
// syncArmature() writes) it sits on that matrix's diagonal, as MuJoCo's
// does; a ball's DOFs (armature on its angle rates), and multibodies
// without the factor, have a row instead that resists the change of the
// DOF's velocity over the step with mixing 1/a, unbounded.
//
// Limits are speculative unilateral rows: a DOF may move up to its limit
// within one step, and beyond it no further out. A limit row starts from
// its impulse of the last step (times the world's articulated warm-starting
// factor, as contacts start), so that a chain held at its limits keeps what
// holds it from step to step; drive and armature rows start from zero. A DOF beyond a limit by up
// to kLimitSlop is pushed back with the world's error reduction; deeper, it
// is brought back by the push-out, through its position (ContactSolver), at
// most as fast as the push-out bound lets the links' shapes move, so a joint
// started far outside its range is not whipped back into it. A side at
// JointDesc::kNoLimit (an unlimited joint) has no row.

#include <utility>
#include <vector>

#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraint.h>

#include "physics/detail/multibody_response.h"

namespace HX::Detail {

struct JointDofRow {
  int velocityIndex = -1;  // index into the multibody's velocity vector; -1: not simulated
  int link = -1;           // Bullet link of the DOF
  double lower = 0.0, upper = 0.0;  // +-JointDesc::kNoLimit: that side is free
  double stiffness = 0.0, damping = 0.0, forceLimit = 0.0;
  double targetPosition = 0.0, targetVelocity = 0.0;
  // The fastest (rad/s, or m/s) the drive asks the DOF to move.
  double driveSpeedLimit = SIMD_INFINITY;
  double armature = 0.0;
  // Velocity at the start of the step, when the owner records it; otherwise
  // armature resists only the velocity change of the constraint solve.
  double startVelocity = 0.0;
  // Velocity change over the last step divided by its length (rad/s² or m/s²).
  double acceleration = 0.0;
  // A DOF of a ball (ArticulationJointRows::balls()[ball]; -1: a hinge or
  // slide of its own Bullet link, velocityIndex its joint velocity): its
  // angle (rad) and, in the ball's link frame, its rate row (ȧ = rate · ω)
  // and its axis (ω = Σ axis ȧ over the ball's DOFs), ω being the ball's
  // three joint velocities (physics/detail/ball_joint.h).
  int ball = -1;
  double position = 0.0;
  btVector3 rate{0, 0, 0}, axis{0, 0, 0};
};

// A ball joint: one spherical Bullet link carrying three consecutive DOFs.
struct BallJoint {
  int link = -1;           // Bullet link
  int firstDof = 0;        // its first logical DOF
  int velocityIndex = -1;  // its first joint velocity in the multibody's velocity vector
  btQuaternion frame = btQuaternion::getIdentity();  // the ball's frame in the link frame
};

// How far (rad, or m for a prismatic DOF) a DOF may lie beyond a limit before
// the push-out brings it back.
inline constexpr double kLimitSlop = 1e-3;

class ArticulationJointRows final : public btMultiBodyConstraint {
 public:
  // `body` must be finalised; rows are kept in logical DOF order; the DOFs
  // of `balls` name them. The balls' angles are read from the multibody.
  ArticulationJointRows(btMultiBody* body, std::vector<JointDofRow> dofs, std::vector<BallJoint> balls = {});

  std::vector<JointDofRow>& dofs() { return dofs_; }
  const std::vector<JointDofRow>& dofs() const { return dofs_; }
  const std::vector<BallJoint>& balls() const { return balls_; }
  // The exposed position and velocity of DOF `d` (velocity vector `v` of the
  // multibody); for a ball's DOF its angle and angle rate.
  double position(int d) const {
    const JointDofRow& dof = dofs_[d];
    // (getJointPos's value, read in place: Bullet's getter is a call into its library.)
    return dof.ball >= 0 ? dof.position : m_bodyA->getLink(dof.link).m_jointPos[0];
  }
  double velocity(int d, const btScalar* v) const {
    const JointDofRow& dof = dofs_[d];
    if (dof.ball < 0) return v[dof.velocityIndex];
    const btScalar* w = v + balls_[dof.ball].velocityIndex;
    return dof.rate.dot(btVector3(w[0], w[1], w[2]));
  }
  // Reads every ball's angles from the multibody's rotations, each nearest
  // to its angles before: after anything but the writers below moved the
  // joints (a step).
  void readBalls();
  // Sets ball `b`'s rotation from three angles, which it then keeps as they
  // are given; or its joint velocities from three angle rates.
  void setBallAngles(int b, const double angles[3]);
  void setBallRates(int b, const double rates[3]);
  // Writes the armature of the DOFs that are not a ball's into the
  // multibody's per-velocity armature (an ArmaturedMultiBody; other
  // multibodies keep every armature in rows): after the armature of
  // `dofs()` changed.
  void syncArmature();
  // Start velocities of `dofs()` are valid for the next step.
  void setStartVelocitiesRecorded(bool recorded) { startRecorded_ = recorded; }
  // Drive force of a DOF during the last step (N·m or N).
  double driveForce(int dof) const;
  // The limit rows' last impulses set to zero, so that the next step starts
  // them from nothing, as a new robot's first step does: after the state
  // was written (the robot put elsewhere, its impulses no longer hold it).
  void forgetLimitImpulses();
  // Whether a DOF lay beyond a limit by more than kLimitSlop when the last
  // rows were made: the push-out has to bring it back.
  bool beyondLimits() const { return beyondLimits_; }

  void finalizeMultiDof() override;
  int getIslandIdA() const override;
  int getIslandIdB() const override;
  // Appends this step's rows, their responses taken from `responses` (the
  // solve's, shared with the body's contact rows).
  void createRows(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data, const btContactSolverInfo& info,
                  MultiBodyResponses& responses);
  // How many rows createRows appends this step (the state and `info` as then).
  int countRows(const btContactSolverInfo& info) const;
  // For Bullet's own solvers: createRows with responses of its own.
  void createConstraintRows(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data,
                            const btContactSolverInfo& info) override;
  void debugDraw(btIDebugDraw*) override {}

 private:
  enum Row { DRIVE = 0, ARMATURE = 1, LOWER = 2, UPPER = 3, ROWS_PER_DOF = 4 };
  // visit(dof, row, target, cfm, lo, hi) for each row of this step, in order.
  template <typename Visit>
  void forEachRow(const btContactSolverInfo& info, Visit&& visit, bool& beyond) const;
  // Appends one row on DOF `dof` that drives its velocity towards `target`
  // with constraint force mixing `cfm`, the impulse clamped to [lo, hi].
  void addRow(btMultiBodyConstraintArray& rows, btMultiBodyJacobianData& data, MultiBodyResponses& responses, int dof,
              Row row, double target, double cfm, double lo, double hi);

  // Rates and axes of ball `b`'s DOFs from their positions.
  void updateBallRates(int b);

  std::vector<JointDofRow> dofs_;
  std::vector<BallJoint> balls_;
  ArmaturedMultiBody* armatured_;  // the multibody, when its response can hold armature; else null
  MultiBodyResponses ownResponses_;  // when a solver of Bullet's sets up the rows
  std::vector<std::pair<int, btScalar>> warm_;  // this step's limit rows and their last impulses
  double lastStep_ = 0.0;
  bool startRecorded_ = false;
  bool beyondLimits_ = false;
};

}  // namespace HX::Detail
