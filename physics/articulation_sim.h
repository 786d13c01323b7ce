#pragma once
// Internal: the Bullet side of an HX::Articulation. Included by the
// articulation's sources and tests only; it pulls in Bullet.
//
// Public link i maps to Bullet link `bulletLink[i]` (-1: the multibody's
// base). A root with joints of its own is a Bullet link too: the base is
// then a massless anchor, fixed, where the root's parent frame (the world)
// holds the root at rest. A two- or three-axis joint is a chain of one-DOF Bullet links,
// revolute or prismatic as each entry says: massless helper links at the
// joint's pivot, oriented like the child body, then the child's own link. A
// ball is the child's own link on one spherical joint. Every Bullet link frame is a centre-of-mass
// frame with principal axes; `comFrame[i]` is that frame in body i's frame.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>


#include "physics/articulation.h"
#include "physics/articulation_joint_rows.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/island_solver.h"
#include "physics/finite_values.h"

namespace HX::Detail {

class ArticulationSim final : public PhysicsWorldListener, public MultiBodyOwner {
 public:
  explicit ArticulationSim(PhysicsWorld& world) : world(&world), bullet(&world.bullet()) {}
  ~ArticulationSim();

  // Takes the robot out of its world and destroys the Bullet objects; link
  // handles go stale. Idempotent.
  void release();
  bool alive() const { return world != nullptr && body != nullptr; }
  // Whether public link 0 moves on joints of its own against the anchor.
  bool rootOnJoints() const { return !bulletLink.empty() && bulletLink[0] >= 0; }

  // World transform of every Bullet frame (index 0 the base, j + 1 link j).
  // Kept until the state changes: every write to `body`'s base or joint
  // state (the writers below, a step) calls stateChanged(), so the frames
  // and link velocities of one state are computed once for all readers.
  const std::vector<btTransform>& frames() const;
  void stateChanged() const {
    framesValid_ = velocitiesValid_ = false;
    ++stateVersion_;
  }
  // Rises with every stateChanged(): caches of derived quantities compare it
  // instead of re-reading the multibody.
  uint64_t stateVersion() const { return stateVersion_; }
  PhysicsPose linkPose(int link) const;
  // Public link `link`'s pose from frames() read once (loops over links).
  // The rotation is the one frames() composed, not one recovered from the
  // frame's basis: `frames` must be what the last frames() call returned.
  PhysicsPose linkPose(int link, const std::vector<btTransform>& frames) const {
    const int j = bulletLink[link] + 1;
    return PhysicsPose{toGlm(frames[j].getOrigin()), toGlm(frameRotations_[j])} * bodyFromCom[link];
  }
  // The state a step ended in, recorded at the end of its updateAction while
  // the robot is in the worker's cache, for the batched readers after the
  // step: at a thousand robots each of them would otherwise load the
  // frames, the link velocities or the DOF records anew. Each public link's
  // pose (linkPose) and its linear and angular velocity (linkVelocity, 2 a
  // link), each logical DOF's position, then each one's velocity
  // (dofPosition, dofVelocity). They hold the current state while
  // recordedState() is true: a write since (stateChanged) leaves the
  // readers to compute it.
  bool recordedState() const { return recordedVersion_ == stateVersion_; }
  const std::vector<PhysicsPose>& recordedLinkPoses() const { return recordedPoses_; }
  const std::vector<glm::vec3>& recordedLinkVelocities() const { return recordedVelocities_; }
  const std::vector<float>& recordedDofs() const { return recordedDofs_; }
  // Fetch into the cache what a batched read over many robots, one after
  // another, reads of this one: the recorded state when it is current, else
  // the frames' inputs of linkPose(link, frames) (the frames, their
  // rotations, the centre-of-mass frames), and those with the link
  // velocities of linkVelocity. Hints only: they change nothing.
  void prefetchFrames() const;
  void prefetchLinkVelocities() const;
  // What the DOF readers read: the DOF records alone, or with the joint
  // positions or the velocities (or the recorded state). Stage 1 fetches the
  // DOF order and the objects holding the rest, stage 2 (with those in
  // cache) the rest.
  enum class DofRead { kRecords, kPositions, kVelocities };
  void prefetchDofs(int stage, DofRead read) const;
  // Marks the colliders active and wakes the multibody.
  void wake();
  bool isSleeping() const { return body && !body->isAwake(); }
  void updateKinematics();
  // The writers shared by HX::Articulation and the batched state layer; both
  // wake the robot, and each forgets what the robot kept of the steps
  // before (forgetHistory). Root pose is the root body frame; velocities
  // world space, kept at zero for a fixed base.
  void setRootState(const PhysicsPose& pose, const glm::vec3& linearVelocity, const glm::vec3& angularVelocity);
  // numDofs() values each, logical DOF order; a null array leaves that half.
  void setDofState(const float* positions, const float* velocities);
  // Joint force of every logical DOF for the next step (N·m or N).
  void setJointForces(const float* forces);
  // The DOF readers: joint coordinate and speed of logical DOF d (0 for a
  // DOF without joint data).
  // A ball's DOFs read its angles and their rates (physics/detail/ball_joint.h).
  float dofPosition(int d) const {
    return rows->dofs()[d].velocityIndex < 0 ? 0.0f : static_cast<float>(rows->position(d));
  }
  float dofVelocity(int d) const {
    return rows->dofs()[d].velocityIndex < 0 ? 0.0f : static_cast<float>(rows->velocity(d, body->getVelocityVector()));
  }
  // Fills omega_ and velocity_ (link frames) from the current state (once
  // per state, as frames()); then
  // linkVelocity reads public link `link`'s world angular or centre-of-mass
  // velocity with the frames() it was given.
  void computeLinkVelocities(const std::vector<btTransform>& frames) const;
  glm::vec3 linkVelocity(int link, bool angular, const std::vector<btTransform>& frames) const {
    return toGlm(worldLinkVelocity(link, angular, frames));
  }
  btVector3 worldLinkVelocity(int link, bool angular, const std::vector<btTransform>& frames) const {
    (void)frames;  // the rotations frames() composed with it
    const int j = bulletLink[link] + 1;
    return quatRotate(frameRotations_[j], angular ? omega_[j] : velocity_[j]);
  }
  // Public link 0's world centre-of-mass velocity, or angular velocity.
  glm::vec3 rootVelocity(bool angular) const;
  // Root pose or root velocities only (as setRootState); both wake the robot.
  // A root on joints is placed by moving the anchor with it, its joints
  // keeping their positions; the anchor keeps no velocity.
  void setRootPose(const PhysicsPose& pose);
  void setRootVelocity(const glm::vec3& linearVelocity, const glm::vec3& angularVelocity);
  // The fastest a root velocity may be set, each component: Physics::kMaxTurning
  // (rad/s) or Physics::kMaxSpeed (m/s).
  static double speedBound(bool angular) { return angular ? Physics::kMaxTurning : Physics::kMaxSpeed; }
  bool withinSpeedBound(const glm::vec3& v, bool angular) const {
    const double bound = speedBound(angular);
    return std::abs(v.x) <= bound && std::abs(v.y) <= bound && std::abs(v.z) <= bound;
  }
  // Refuses a root velocity beyond them: std::invalid_argument "<name>
  // component <v> m/s exceeds 10000 m/s, the fastest the engine moves a
  // root", or for an angular one "... rad/s exceeds 10000 rad/s, the fastest
  // the engine turns a root".
  void requireWithinSpeedBound(const glm::vec3& velocity, bool angular, const char* name) const;
  void setBaseVelocity(const glm::vec3& linearVelocity, const glm::vec3& angularVelocity);
  // World velocity change of each public link's centre of mass (linear) and
  // frame (angular) over the last step divided by its length, per link:
  // linear then angular (m/s², rad/s²). Writers of the state mark the start
  // velocities stale; the next step records them first.
  const std::vector<btVector3>& linkAccelerations() const { return linkAcceleration_; }
  void recordStartLinkVelocities();
  bool startLinkStale_ = false;
  // World-space force through public link `link`'s centre of mass, or torque,
  // during the next step.
  void addLinkForce(int link, const btVector3& force);
  void addLinkTorque(int link, const btVector3& torque);
  // Drive force of a logical DOF during the last step (N·m or N).
  double driveForce(int dof) const { return rows ? rows->driveForce(dof) : 0.0; }

  void onWorldDestroyed(PhysicsWorld& world) override;
  // Records the start link velocities when a writer changed them, and the
  // forces applied for the step.
  void beforeStep() override {
    stateChanged();
    wokenSinceStep_ = false;
    if (startLinkStale_) recordStartLinkVelocities();
    recordAppliedLinkWrenches();
  }
  // World force and torque (about the centre of mass) added to each public
  // link for the last step through addLinkForce / addLinkTorque, 2 per public
  // link; gravity and contacts are not included. Kept apart from Bullet's
  // accumulators, which also hold gravity.
  const std::vector<btVector3>& appliedLinkWrenches() const { return appliedLinkWrench_; }
  void recordAppliedLinkWrenches();
  // After every step: the joint velocities the next step starts from.
  // Notes a state the step blew up (stateBlownUp) with the world.
  void updateAction(btCollisionWorld*, btScalar) override;
  // Whether the root's or a joint's position or velocity is NaN, infinite
  // or beyond Physics::kMaxStateMagnitude.
  bool stateBlownUp() const;
  // A robot blown up by a step is frozen after it (MultiBodyOwner): asleep
  // with its velocities cleared, its colliders out of the broad phase, so
  // that it touches nothing and is solved with nothing; its positions keep
  // what the step left. It warns once on standard error, naming the robot
  // by `index` and its root link, and the step. It steps again once the
  // writers below leave its whole state finite; other wakes (drive
  // targets, forces) leave it frozen.
  bool freezeIfBlownUp(uint64_t step, int index) override;
  bool thawIfWritten() override;
  // The root link's name, for messages.
  std::string rootName;
  void debugDraw(btIDebugDraw*) override {}
  // Each DOF's velocity becomes the next step's start velocity; given the
  // length (s) of the step that ended, its acceleration over that step
  // (from the start velocity it had) is taken first.
  void recordStartVelocities(btScalar step = 0);
  // Root damping on the base's velocities, link damping on every joint's
  // velocity relative to its parent (1/s), over a step of h seconds.
  void applyDamping(double h);
  struct Damping {
    float rootLinear = 0.0f, rootAngular = 0.0f, linkLinear = 0.0f, linkAngular = 0.0f;
  } damping;
  // The Bullet side of an articulation (null when it is empty).
  static ArticulationSim* of(const HX::Articulation& a) { return a.sim_.get(); }

  PhysicsWorld* world;
  BulletWorld* bullet;
  std::unique_ptr<btMultiBody> body;
  std::unique_ptr<ArticulationJointRows> rows;
  std::vector<std::shared_ptr<ActorRecord>> actors;  // per public link
  std::vector<int> bulletLink;                       // per public link
  std::vector<PhysicsPose> comFrame;                 // per public link
  std::vector<PhysicsPose> bodyFromCom;              // per public link: comFrame's inverse, set with it
  std::vector<float> mass;                           // per public link
  bool inWorld = false;
  // A static articulation (a fixed base without DOFs: a table, a tray): its
  // links' colliders are static rigid bodies (BulletWorld::
  // createStaticLinkActor), placed by updateKinematics, not the multibody's.
  bool staticColliders = false;
  // Scratch of the velocity readers (link-frame velocities of every frame).
  mutable std::vector<btVector3> omega_, velocity_;
  std::vector<btVector3> startLinkVelocity_;  // 2 per public link: linear, angular
  std::vector<btVector3> linkAcceleration_;   // 2 per public link
  std::vector<btVector3> appliedLinkWrench_;  // 2 per public link: force, torque
  std::vector<btVector3> pendingLinkWrench_;  // added for the next step, same layout
  bool wrenchAdded_ = false;                  // pendingLinkWrench_ may hold more than zeros
  bool wrenchApplied_ = false;                // appliedLinkWrench_ may

  // What the batched readers of the recorded state read of this object
  // (the DOF order, the state version, the record), together on two lines
  // of its own: a read of a thousand robots fetches those ahead, not the
  // whole object.
  void prefetchRecordLines() const;
  alignas(kCacheLine) std::vector<int> dofOrder;  // logical DOF -> internal order

 private:
  mutable uint64_t stateVersion_ = 0;
  // The recorded state (recordedState) and the state version it is of.
  uint64_t recordedVersion_ = UINT64_MAX;
  std::vector<PhysicsPose> recordedPoses_;
  std::vector<glm::vec3> recordedVelocities_;
  std::vector<float> recordedDofs_;
  // After a step, with its length (s): each public link's velocities (from
  // computeLinkVelocities and `frames`) become the next step's start link
  // velocities, their change over the step divided by its length the link
  // accelerations (zero for a step of no length, or without start ones).
  void recordLinkAccelerations(const std::vector<btTransform>& frames, btScalar step);
  // Right after recordStartVelocities and recordLinkAccelerations: the DOF
  // and link velocities recorded are theirs.
  void recordState(const std::vector<btTransform>& frames);

  // What a written state makes stale of the steps before: the impulses the
  // next step would start from (its limit rows', and its contacts' with
  // their points and friction anchors: BulletWorld::forgetContacts). After
  // it the robot steps on as one built in a fresh world and set to that
  // state does, bit for bit. Touches this robot alone (the batched applies
  // call it on their workers).
  void forgetHistory();
  // What each writer of root or DOF state does first: the cached state made
  // stale, the history forgotten, and the write noted for a frozen robot.
  void startStateWrite();

  // The base pose that puts public link 0's body frame at `root`.
  PhysicsPose basePoseFor(const PhysicsPose& root) const;

  mutable std::vector<btTransform> frames_;
  // The rotations of frames_, as composed (converting a basis back to a
  // quaternion costs a square root and branches per frame).
  mutable std::vector<btQuaternion> frameRotations_;
  mutable bool framesValid_ = false;      // frames_ and frameRotations_ hold the current state
  mutable bool velocitiesValid_ = false;  // omega_ and velocity_ do
  bool wokenSinceStep_ = false;           // wake() ran since the last step began
  bool blownUp_ = false;                  // the last step blew the state up (not frozen yet)
  bool frozen_ = false;                   // frozen after a step blew it up
  bool stateWritten_ = false;             // a writer ran since it was frozen, or last kept frozen
  // Keeps a frozen robot frozen: velocities cleared, asleep.
  void holdFrozen();
  // f(collider) for the base's collider and every link's.
  template <typename F>
  void forEachCollider(F&& f) const {
    if (btMultiBodyLinkCollider* base = body->getBaseCollider()) f(*base);
    for (int l = 0; l < body->getNumLinks(); ++l)
      if (btMultiBodyLinkCollider* collider = body->getLink(l).m_collider) f(*collider);
  }
  btAlignedObjectArray<btQuaternion> worldToLocal_;  // scratch of updateKinematics
  btAlignedObjectArray<btVector3> localOrigin_;
  Physics::Detail::LiveToken<Physics::Detail::LiveKind::ARTICULATION> live_;
  friend class HX::Articulation;
};

}  // namespace HX::Detail
