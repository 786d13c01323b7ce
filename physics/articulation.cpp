#include "physics/articulation.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include "animation/skeleton_tree.h"
#include "foundation/array_messages.h"
#include "foundation/base_utils.h"
#include "foundation/target_clones.h"
#include "physics/articulation_sim.h"
#include "physics/detail/multibody_response.h"
#include "physics/detail/prefetch.h"
#include "physics/detail/refusal_context.h"
#include "physics/detail/world_phases.h"
#include "physics/finite_values.h"

namespace HX {
namespace Detail {
namespace {

btVector3 bulletFromEigen(const Eigen::Vector3f& v) { return btVector3(v.x(), v.y(), v.z()); }

// Mass properties of a body in its own frame.
struct BodyInertia {
  float mass = 1.0f;
  PhysicsPose com;  // principal centre-of-mass frame
  glm::vec3 inertia{1.0f};
};

}  // namespace

ArticulationSim::~ArticulationSim() { release(); }

void ArticulationSim::release() {
  if (!world) return;
  btMultiBodyDynamicsWorld& dynamics = bullet->dynamicsWorld();
  if (inWorld) {
    bullet->removeArticulationAction(*body, *this);
    if (rows) dynamics.removeMultiBodyConstraint(rows.get());
    dynamics.removeMultiBody(body.get());
    bullet->removeCcdBody(body.get());
    inWorld = false;
  }
  if (body) {
    body->setBaseCollider(nullptr);
    for (int j = 0; j < body->getNumLinks(); ++j) body->getLink(j).m_collider = nullptr;
  }
  for (const std::shared_ptr<ActorRecord>& actor : actors)
    if (actor && actor->world) bullet->releaseActor(*actor);
  actors.clear();
  rows.reset();
  body.reset();
  world->removeListener(this);
  world = nullptr;
  bullet = nullptr;
}

void ArticulationSim::onWorldDestroyed(PhysicsWorld&) { release(); }

HX_TARGET_CLONES("avx2", "default")
const std::vector<btTransform>& ArticulationSim::frames() const {
  if (framesValid_) return frames_;
  framesValid_ = true;
  const int n = body->getNumLinks();
  frames_.resize(static_cast<size_t>(n) + 1);
  frameRotations_.resize(static_cast<size_t>(n) + 1);
  frames_[0] = body->getBaseWorldTransform();
  frameRotations_[0] = frames_[0].getRotation();
  for (int j = 0; j < n; ++j) {
    const btMultibodyLink& link = body->getLink(j);
    const int parent = link.m_parent + 1;
    // m_cachedRotParentToThis (getParentToLocalRot) turns parent-frame
    // vectors into link-frame ones; m_cachedRVector (getRVector) runs from
    // the parent's centre of mass to the link's, in the link frame.
    const btQuaternion rotation = frameRotations_[parent] * link.m_cachedRotParentToThis.inverse();
    frameRotations_[j + 1] = rotation;
    frames_[j + 1] = btTransform(rotation, frames_[parent].getOrigin() + quatRotate(rotation, link.m_cachedRVector));
  }
  return frames_;
}

PhysicsPose ArticulationSim::linkPose(int link) const { return linkPose(link, frames()); }

void ArticulationSim::prefetchRecordLines() const {
  const char* begin = reinterpret_cast<const char*>(&dofOrder);
  prefetchBytes(begin, static_cast<size_t>(reinterpret_cast<const char*>(&recordedDofs_ + 1) - begin));
}

void ArticulationSim::prefetchFrames() const {
  if (recordedState()) return prefetchVector(recordedPoses_);
  prefetchVector(frames_);
  prefetchVector(frameRotations_);
  prefetchVector(bodyFromCom);
  prefetchVector(bulletLink);
}

void ArticulationSim::prefetchLinkVelocities() const {
  if (recordedState()) return prefetchVector(recordedVelocities_);
  prefetchFrames();
  prefetchVector(omega_);
  prefetchVector(velocity_);
}

void ArticulationSim::prefetchDofs(int stage, DofRead read) const {
  if (read != DofRead::kRecords && recordedState()) {
    if (stage == 1) {
      prefetchVector(dofOrder);
      prefetchVector(recordedDofs_);
    }
    return;
  }
  if (!rows || !body) return;
  if (stage == 1) {
    prefetchVector(dofOrder);
    prefetchObject(rows.get());
    if (read != DofRead::kRecords) prefetchObject(body.get());
    return;
  }
  prefetchVector(rows->dofs());
  if (read == DofRead::kVelocities) prefetchBytes(body->getVelocityVector(), sizeof(btScalar) * (6 + body->getNumDofs()));
  if (read == DofRead::kPositions)
    for (int l = 0; l < body->getNumLinks(); ++l) prefetchBytes(body->getLink(l).m_jointPos, 1);
}

void ArticulationSim::wake() {
  if (!body) return;
  // Only a step puts the robot or its colliders to sleep or advances their
  // sleep timers, so after one wake the next ones until the step would
  // change nothing (and cost a visit to every collider).
  if (wokenSinceStep_) return;
  wokenSinceStep_ = true;
  // A step leaves an awake robot's colliders active (its activation update
  // sets them so), and between steps nothing else changes them: waking an
  // awake robot restarts its sleep timer alone, without a visit to each
  // collider (at a thousand robots, a cache miss apiece every step).
  const bool awake = body->isAwake();
  body->wakeUp();
  if (awake) return;
  // Static colliders stay as the world keeps static bodies: asleep, their
  // bounds not refitted every step.
  if (!staticColliders)
    for (const std::shared_ptr<ActorRecord>& actor : actors)
      if (actor && actor->object) actor->object->activate(true);
  noteSleep(*body);  // the next step's gravity reads it
}

void ArticulationSim::updateKinematics() {
  if (!staticColliders) return body->updateCollisionObjectWorldTransforms(worldToLocal_, localOrigin_);
  // Static rigid bodies of their own (BulletWorld::createStaticLinkActor),
  // which the multibody does not place: each at its link's frame.
  const std::vector<btTransform>& f = frames();
  for (size_t i = 0; i < actors.size(); ++i) {
    btCollisionObject& object = *actors[i]->object;
    object.setWorldTransform(f[bulletLink[i] + 1]);
    object.setInterpolationWorldTransform(f[bulletLink[i] + 1]);
    if (actors[i]->in_world) bullet->dynamicsWorld().updateSingleAabb(&object);
  }
}

PhysicsPose ArticulationSim::basePoseFor(const PhysicsPose& root) const {
  if (!rootOnJoints()) return root * comFrame[0];
  return root * (linkPose(0).inverse() * toPose(body->getBaseWorldTransform()));
}

glm::vec3 ArticulationSim::rootVelocity(bool angular) const {
  if (!rootOnJoints()) return toGlm(angular ? body->getBaseOmega() : body->getBaseVel());
  const std::vector<btTransform>& f = frames();
  computeLinkVelocities(f);
  return linkVelocity(0, angular, f);
}

void ArticulationSim::setRootState(const PhysicsPose& pose, const glm::vec3& linearVelocity,
                                   const glm::vec3& angularVelocity) {
  const PhysicsPose base = basePoseFor(pose);
  startStateWrite();
  body->setBaseWorldTransform(toBt(base));
  setBaseVelocity(linearVelocity, angularVelocity);
  wake();
  updateKinematics();
  startLinkStale_ = true;
}

void ArticulationSim::setDofState(const float* positions, const float* velocities) {
  startStateWrite();
  const std::vector<JointDofRow>& dofs = rows->dofs();
  for (size_t d = 0; d < dofs.size(); ++d) {
    if (dofs[d].velocityIndex < 0 || dofs[d].ball >= 0) continue;
    if (positions) body->setJointPos(dofs[d].link, positions[d]);
    if (velocities) body->setJointVel(dofs[d].link, velocities[d]);
  }
  // A ball takes its three angles, and keeps its angle rates when only the
  // angles are given.
  for (int b = 0; b < static_cast<int>(rows->balls().size()); ++b) {
    const int first = rows->balls()[b].firstDof;
    double rates[3];
    for (int k = 0; k < 3; ++k)
      rates[k] = velocities ? double(velocities[first + k]) : rows->velocity(first + k, body->getVelocityVector());
    if (positions) {
      const double angles[3] = {positions[first], positions[first + 1], positions[first + 2]};
      rows->setBallAngles(b, angles);
    }
    rows->setBallRates(b, rates);
  }
  wake();
  if (positions) updateKinematics();
  recordStartVelocities();
  startLinkStale_ = true;
}

void ArticulationSim::startStateWrite() {
  stateChanged();
  forgetHistory();
  stateWritten_ = true;
}

void ArticulationSim::forgetHistory() {
  if (rows) rows->forgetLimitImpulses();
  for (const std::shared_ptr<ActorRecord>& actor : actors)
    if (actor) bullet->forgetContacts(*actor);
}

void ArticulationSim::setJointForces(const float* forces) {
  const std::vector<JointDofRow>& dofs = rows->dofs();
  for (size_t d = 0; d < dofs.size(); ++d)
    if (dofs[d].velocityIndex >= 0 && dofs[d].ball < 0) body->getLink(dofs[d].link).m_jointTorque[0] = forces[d];
  // A ball's force on angle k is the torque along its rate row (the torque
  // whose power is that force times the angle's rate), in the link frame.
  for (const BallJoint& ball : rows->balls()) {
    btVector3 torque(0, 0, 0);
    for (int k = 0; k < 3; ++k) torque += dofs[ball.firstDof + k].rate * forces[ball.firstDof + k];
    btScalar* joint = body->getLink(ball.link).m_jointTorque;
    for (int k = 0; k < 3; ++k) joint[k] = torque[k];
  }
  wake();
}

void ArticulationSim::computeLinkVelocities(const std::vector<btTransform>& frames) const {
  if (velocitiesValid_ && omega_.size() == frames.size()) return;
  velocitiesValid_ = true;
  omega_.resize(frames.size());
  velocity_.resize(frames.size());
  linkFrameVelocities(*body, omega_.data(), velocity_.data());
}

void ArticulationSim::addLinkForce(int link, const btVector3& force) {
  pendingLinkWrench_.resize(2 * bulletLink.size(), btVector3(0, 0, 0));
  pendingLinkWrench_[2 * link] += force;
  wrenchAdded_ = true;
  const int j = bulletLink[link];
  if (j < 0)
    body->addBaseForce(force);
  else
    body->addLinkForce(j, force);
  wake();
}

void ArticulationSim::addLinkTorque(int link, const btVector3& torque) {
  pendingLinkWrench_.resize(2 * bulletLink.size(), btVector3(0, 0, 0));
  pendingLinkWrench_[2 * link + 1] += torque;
  wrenchAdded_ = true;
  const int j = bulletLink[link];
  if (j < 0)
    body->addBaseTorque(torque);
  else
    body->addLinkTorque(j, torque);
  wake();
}

void ArticulationSim::recordStartVelocities(btScalar step) {
  if (!rows) return;
  const btScalar* v = body->getVelocityVector();
  std::vector<JointDofRow>& dofs = rows->dofs();
  for (int d = 0; d < static_cast<int>(dofs.size()); ++d) {
    if (dofs[d].velocityIndex < 0) continue;
    const double now = rows->velocity(d, v);  // read once for both
    if (step > 0) dofs[d].acceleration = (now - dofs[d].startVelocity) / step;
    dofs[d].startVelocity = now;
  }
  rows->setStartVelocitiesRecorded(true);
}

void ArticulationSim::applyDamping(double h) {
  stateChanged();
  // Implicit exponential damping, v <- v / (1 + c h), as a rigid body is damped.
  const auto factor = [h](float c) { return c > 0.0f ? 1.0 / (1.0 + c * h) : 1.0; };
  if (!body->hasFixedBase()) {
    body->setBaseVel(body->getBaseVel() * factor(damping.rootLinear));
    body->setBaseOmega(body->getBaseOmega() * factor(damping.rootAngular));
  }
  const double revolute = factor(damping.linkAngular), prismatic = factor(damping.linkLinear);
  if (revolute == 1.0 && prismatic == 1.0) return;
  // A ball's angular velocity, and so its angle rates, as a hinge's.
  for (int j = 0; j < body->getNumLinks(); ++j) {
    const btMultibodyLink& link = body->getLink(j);
    const double f = link.m_jointType == btMultibodyLink::ePrismatic ? prismatic : revolute;
    btScalar* v = body->getJointVelMultiDof(j);
    for (int k = 0; k < link.m_dofCount; ++k) v[k] *= f;
  }
}

void ArticulationSim::updateAction(btCollisionWorld*, btScalar step) {
  // What the update writes and reads of its own records below, on its way
  // while the damping, accelerations and frames are computed.
  prefetchVector(bodyFromCom);
  prefetchVector(recordedPoses_);
  prefetchVector(recordedVelocities_);
  prefetchVector(recordedDofs_);
  prefetchVector(linkAcceleration_);
  stateChanged();
  if (body->isAwake()) applyDamping(step);
  if (rows) rows->readBalls();  // the step turned them
  recordStartVelocities(step);
  const std::vector<btTransform>& f = frames();
  computeLinkVelocities(f);
  recordLinkAccelerations(f, step);
  recordState(f);
  if (!frozen_ && stateBlownUp()) {
    blownUp_ = true;
    bullet->noteBlownUp();
  }
}

bool ArticulationSim::stateBlownUp() const {
  const double bound = Physics::kMaxStateMagnitude;
  const btVector3& p = body->getBasePos();
  const btQuaternion& q = body->getWorldToBaseRot();
  const double base[7] = {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.w()};
  bool within = Physics::allWithin(base, 7, bound) &&
                Physics::allWithin(body->getVelocityVector(), 6 + static_cast<size_t>(body->getNumDofs()), bound);
  for (int l = 0; within && l < body->getNumLinks(); ++l) {
    const btMultibodyLink& link = body->getLink(l);
    within = Physics::allWithin(link.m_jointPos, static_cast<size_t>(link.m_posVarCount), bound);
  }
  return !within;
}

bool ArticulationSim::freezeIfBlownUp(uint64_t step, int index) {
  if (!blownUp_) return false;
  blownUp_ = false;
  frozen_ = true;
  stateWritten_ = false;
  bullet->warn(fmt::format(
      "articulation {} (root link '{}') turned non-finite in step {}: a position or velocity of its root or joints "
      "is NaN, infinite or beyond {:g}. It is frozen (asleep, velocities zero, out of collisions) until its root "
      "and DOF state are written finite again: reset it",
      index, rootName, step, Physics::kMaxStateMagnitude));
  forEachCollider([this](btCollisionObject& collider) { bullet->leaveBroadphase(collider); });
  holdFrozen();
  return true;
}

bool ArticulationSim::thawIfWritten() {
  const bool written = stateWritten_;
  stateWritten_ = false;
  if (!written || stateBlownUp()) {
    holdFrozen();
    return false;
  }
  frozen_ = false;
  forEachCollider([this](btCollisionObject& collider) {
    bullet->rejoinBroadphase(collider);
    collider.forceActivationState(ACTIVE_TAG);
    collider.setDeactivationTime(0);
  });
  body->wakeUp();
  noteSleep(*body);
  return true;
}

void ArticulationSim::holdFrozen() {
  stateChanged();
  body->clearVelocities();  // NaN velocities would wake it (Bullet's sleep test)
  body->goToSleep();
  forEachCollider([](btCollisionObject& collider) { collider.forceActivationState(ISLAND_SLEEPING); });
  noteSleep(*body);
  recordStartVelocities();
  startLinkStale_ = true;
}

HX_TARGET_CLONES("avx2", "default")
void ArticulationSim::recordLinkAccelerations(const std::vector<btTransform>& frames, btScalar step) {
  const size_t n = 2 * bulletLink.size();
  const bool started = startLinkVelocity_.size() == n;
  startLinkVelocity_.resize(n);
  linkAcceleration_.assign(n, btVector3(0, 0, 0));
  const bool accelerations = started && step > 0;
  for (size_t i = 0; i < n; i += 2) {
    // A link's linear and angular velocity side by side, its rotation read once for both.
    const btVector3 linear = worldLinkVelocity(static_cast<int>(i / 2), false, frames);
    const btVector3 angular = worldLinkVelocity(static_cast<int>(i / 2), true, frames);
    if (accelerations) {
      store(linkAcceleration_[i], (linear - startLinkVelocity_[i]) / step);
      store(linkAcceleration_[i + 1], (angular - startLinkVelocity_[i + 1]) / step);
    }
    store(startLinkVelocity_[i], linear);
    store(startLinkVelocity_[i + 1], angular);
  }
  startLinkStale_ = false;
}

HX_TARGET_CLONES("avx2", "default")
void ArticulationSim::recordState(const std::vector<btTransform>& frames) {
  const size_t links = bulletLink.size();
  recordedPoses_.resize(links);
  recordedVelocities_.resize(2 * links);
  for (size_t k = 0; k < links; ++k) {
    recordedPoses_[k] = linkPose(static_cast<int>(k), frames);
    // linkVelocity's values, which the loop above has just computed
    recordedVelocities_[2 * k] = toGlm(startLinkVelocity_[2 * k]);
    recordedVelocities_[2 * k + 1] = toGlm(startLinkVelocity_[2 * k + 1]);
  }
  const int dofs = rows ? static_cast<int>(rows->dofs().size()) : 0;
  recordedDofs_.resize(2 * static_cast<size_t>(dofs));
  for (int d = 0; d < dofs; ++d) {
    recordedDofs_[d] = dofPosition(d);
    // dofVelocity's value, which recordStartVelocities has just taken
    const JointDofRow& dof = rows->dofs()[d];
    recordedDofs_[dofs + d] = dof.velocityIndex < 0 ? 0.0f : static_cast<float>(dof.startVelocity);
  }
  recordedVersion_ = stateVersion_;
}

void ArticulationSim::recordStartLinkVelocities() {
  const std::vector<btTransform>& f = frames();
  computeLinkVelocities(f);
  startLinkVelocity_.resize(2 * bulletLink.size());
  for (size_t i = 0; i < bulletLink.size(); ++i) {
    startLinkVelocity_[2 * i] = worldLinkVelocity(static_cast<int>(i), false, f);
    startLinkVelocity_[2 * i + 1] = worldLinkVelocity(static_cast<int>(i), true, f);
  }
  startLinkStale_ = false;
}

void ArticulationSim::recordAppliedLinkWrenches() {
  const size_t n = 2 * bulletLink.size();
  // Nothing added for this step and nothing for the last: both lists are
  // zeros already (most robots, most steps).
  if (!wrenchAdded_ && !wrenchApplied_ && appliedLinkWrench_.size() == n) return;
  pendingLinkWrench_.resize(n, btVector3(0, 0, 0));
  appliedLinkWrench_.swap(pendingLinkWrench_);
  pendingLinkWrench_.assign(appliedLinkWrench_.size(), btVector3(0, 0, 0));
  wrenchApplied_ = wrenchAdded_;
  wrenchAdded_ = false;
}

// Bullet integrates a fixed base's velocity all the same: a fixed root is
// moved only by teleports, so it keeps no velocity.
void ArticulationSim::setBaseVelocity(const glm::vec3& linearVelocity, const glm::vec3& angularVelocity) {
  const bool fixed = body->hasFixedBase();
  body->setBaseVel(fixed ? btVector3(0, 0, 0) : toBt(linearVelocity));
  body->setBaseOmega(fixed ? btVector3(0, 0, 0) : toBt(angularVelocity));
}

void ArticulationSim::setRootPose(const PhysicsPose& pose) {
  const PhysicsPose base = basePoseFor(pose);
  startStateWrite();
  body->setBaseWorldTransform(toBt(base));
  wake();
  updateKinematics();
  startLinkStale_ = true;
}

void ArticulationSim::requireWithinSpeedBound(const glm::vec3& velocity, bool angular, const char* name) const {
  if (withinSpeedBound(velocity, angular)) return;
  const double bound = speedBound(angular);
  for (int k = 0; k < 3; ++k) {
    if (std::abs(velocity[k]) <= bound) continue;
    throw std::invalid_argument(fmt::format("{} component {:g} {} exceeds {:g} {}, the fastest the engine {} a root",
                                            name, velocity[k], angular ? "rad/s" : "m/s", bound,
                                            angular ? "rad/s" : "m/s", angular ? "turns" : "moves"));
  }
}

void ArticulationSim::setRootVelocity(const glm::vec3& linearVelocity, const glm::vec3& angularVelocity) {
  startStateWrite();
  setBaseVelocity(linearVelocity, angularVelocity);
  wake();
  startLinkStale_ = true;
}

}  // namespace Detail

using Detail::ArticulationSim;

namespace {

const std::vector<std::string> kNoNames;
const std::unordered_map<int, std::vector<Asset::JointDesc>> kNoJoints;
const std::unordered_map<int, std::vector<Asset::CollisionGeomDesc>> kNoGeoms;

// `what` names the operation and its argument ("setKPs: kps"); the message
// gives both counts, so a caller sees which array is short and by how much.
template <typename Error = std::runtime_error>
void requireDofCount(const std::vector<float>& values, size_t n, std::string_view what) {
  if (values.size() != n) throw Error(countMismatch(what, n, values.size()));
}

}  // namespace

Articulation::Articulation() = default;
Articulation::~Articulation() { release(); }

Articulation::Articulation(Articulation&& other) noexcept
    : links(std::move(other.links)),
      templ(std::move(other.templ)),
      kps(std::move(other.kps)),
      kds(std::move(other.kds)),
      effortLimits(std::move(other.effortLimits)),
      jointForces(std::move(other.jointForces)),
      sim_(std::move(other.sim_)) {
  other.links.clear();
  other.kps.clear();
  other.kds.clear();
  other.effortLimits.clear();
  other.jointForces.clear();
}

Articulation& Articulation::operator=(Articulation&& other) noexcept {
  if (this != &other) {
    release();
    links = std::move(other.links);
    templ = std::move(other.templ);
    kps = std::move(other.kps);
    kds = std::move(other.kds);
    effortLimits = std::move(other.effortLimits);
    jointForces = std::move(other.jointForces);
    sim_ = std::move(other.sim_);
    other.links.clear();
    other.kps.clear();
    other.kds.clear();
    other.effortLimits.clear();
    other.jointForces.clear();
  }
  return *this;
}

void Articulation::release() {
  if (sim_) sim_->release();
  sim_.reset();
  links.clear();
  templ.reset();
  kps.clear();
  kds.clear();
  effortLimits.clear();
  jointForces.clear();
}

bool Articulation::simulated() const { return sim_ && sim_->alive(); }

PhysicsWorld* Articulation::world() const { return simulated() ? sim_->world : nullptr; }

void Articulation::wake() {
  if (simulated()) sim_->wake();
}

Articulation Articulation::build(PhysicsWorld& world, std::shared_ptr<const Animation::SkeletonTree> tree,
                                 const std::unordered_map<int, std::vector<Asset::CollisionGeomDesc>>& collisionGeoms,
                                 const std::unordered_map<int, std::vector<Asset::JointDesc>>& joints,
                                 const std::unordered_map<int, Asset::InertialDesc>& inertials,
                                 const ArticulationConfig& config) {
  return build(world, ArticulationTemplate::create(std::move(tree), collisionGeoms, joints, inertials, config),
               config);
}

// ---- build ---------------------------------------------------------------

namespace {

using Detail::ActorRecord;
using Detail::BodyInertia;
using Detail::bulletFromEigen;

// The settings Bullet's multibodies have no counterpart for; each differing
// from the default warns once per world.
void warnInertSettings(const ArticulationConfig& c, Detail::BulletWorld& world) {
  const ArticulationConfig d;
  if (c.use_aggregate != d.use_aggregate) world.warnInert("ArticulationConfig.use_aggregate", "true");
  if (c.solver_velocity_iteration_count != d.solver_velocity_iteration_count)
    world.warnInert("ArticulationConfig.solver_velocity_iteration_count",
                    std::to_string(c.solver_velocity_iteration_count));
  if (c.stabilization_threshold != d.stabilization_threshold)
    world.warnInert("ArticulationConfig.stabilization_threshold", fmt::format("{:g}", c.stabilization_threshold));
}

// The iterations an articulation's island is solved with, and the velocity
// iterations (kept, without effect), within what the solver runs.
void requireIterationCounts(const ArticulationConfig& c) {
  const auto require = [](int count, int least, const char* field) {
    if (count < least || count > ArticulationConfig::kMaxSolverIterations)
      throw std::invalid_argument(fmt::format("Articulation::build: {} {} is outside [{}, {}], the iterations the "
                                              "solver runs",
                                              field, count, least, ArticulationConfig::kMaxSolverIterations));
  };
  require(c.solver_position_iteration_count, 1, "solver_position_iteration_count");
  require(c.solver_velocity_iteration_count, 0, "solver_velocity_iteration_count");
}

// Attaches the shapes of body `body` to its link actor (the collision shape
// is rebuilt when the actor's centre-of-mass frame is set). Returns whether
// a concave mesh had to be given as its hull because the link moves.
// `matched` flags the material overrides that matched a geometry.
bool attachCollisionShapes(PhysicsWorld& world, ActorRecord& link, const std::vector<Asset::CollisionGeomDesc>& geoms,
                           Detail::BodyMotion motion, const ArticulationConfig& config,
                           const Animation::SkeletonTree* tree, int body, std::vector<bool>& matched) {
  bool hullForConcave = false;
  for (size_t j = 0; j < geoms.size(); ++j) {
    const Asset::CollisionGeomDesc& g = geoms[j];
    try {
      PhysicsGeometry geometry;
      PhysicsPose pose;
      if (!Detail::collisionGeometryOf(world, g, motion, geometry, pose)) continue;
      hullForConcave = hullForConcave || (g.concave && geometry.type == GeometryType::CONVEX_MESH);
      const Physics::PhysicsMaterialDesc material = Physics::resolveCollisionMaterial(
          g.physics_material, body, static_cast<int>(j), g.name, tree, config.material_overrides, &matched);
      world.bullet().attachShape(link, geometry, world.materialForDesc(material), pose,
                                 Detail::collisionContactOffset(g, config.contact_offset, config.rest_offset),
                                 config.rest_offset, false);
    } catch (...) {
      Detail::rethrowWithContext(Detail::geomOf(g, j));
    }
  }
  return hullForConcave;
}

// Mass properties of a body: its inertial entry, or the shapes of its link at
// the fallback density.
BodyInertia inertiaOf(const ArticulationTemplate& t, const ActorRecord& actor, int body, float density) {
  BodyInertia result;
  const auto entry = t.inertials.find(body);
  if (entry != t.inertials.end()) {
    const Asset::InertialDesc& in = entry->second;
    result.mass = in.mass;
    result.com = {Detail::fromEigen(in.com), Detail::normalizedOrIdentity(Detail::fromEigen(in.quat))};
    result.inertia = Detail::fromEigen(in.diag_inertia);
  } else {
    const Detail::MassProperties props = Detail::computeMassProperties(actor.shapes, density);
    result.mass = props.mass;
    result.com = props.cmass_local_pose;
    result.inertia = props.inertia;
  }
  return result;
}

// Refuses a body the engine cannot hold: heavier than InertialDesc::kMaxMass,
// principal moments above kMaxMoment, or its centre of mass, or its origin
// (where its joint turns it), farther than kMaxLength from its frame or from
// the body it is jointed to. Such a robot would fall through the ground or
// turn NaN within steps.
void requireHoldable(const ArticulationTemplate& t, int body, const BodyInertia& in) {
  Physics::requireAtMost(in.mass, Asset::InertialDesc::kMaxMass, "mass", "kg", "the heaviest link the engine holds");
  Physics::requireAtMost(std::max({in.inertia.x, in.inertia.y, in.inertia.z}), Physics::kMaxMoment,
                         "principal moment of inertia", "kg·m²", "the largest the engine holds");
  Physics::requireAtMost(glm::length(in.com.position), Physics::kMaxLength,
                         "distance of the centre of mass from the body's origin", "m",
                         "the farthest the engine holds a body's mass from its frame");
  if (body > 0)
    Physics::requireAtMost(glm::length(t.restPoses[body].position - t.restPoses[t.tree->parentIndex(body)].position),
                           Physics::kMaxLength, "distance of the body's origin (its joint) from its parent's", "m",
                           "the farthest the engine holds a link from the one it is jointed to");
}

// Featherstone needs a positive joint-space inertia on every moving link and
// on a free root; a massless leaf on a joint would divide by zero. These are
// the least mass (kg) and principal moments (kg·m²) such a body simulates
// with.
constexpr float kLeastMovingMass = 1e-6f;
constexpr float kLeastMovingMoment = 1e-9f;

BodyInertia movable(BodyInertia in) {
  in.mass = std::max(in.mass, kLeastMovingMass);
  for (int k = 0; k < 3; ++k) in.inertia[k] = std::max(in.inertia[k], kLeastMovingMoment);
  return in;
}

// A free root's principal moments (kg·m²), each at least
// kLightRootInertia times the moment of the other bodies' masses about its
// centre of mass at rest. A root far lighter than the links on its hinges
// turns about their axes against its own inertia alone (they turn back on
// their joints), so a touch of its shapes or the step's velocity products
// spin it without bound (a 1e-6 kg root under two 1 kg links was NaN
// within 70 steps of 1/60 s on the ground). The floor is a thousandth of
// what the root carries, a part in a thousand of the robot's turning
// inertia, and above the authored moments of any root that carries its
// robot.
constexpr float kLightRootInertia = 1e-3f;

glm::vec3 freeRootInertia(const std::vector<BodyInertia>& inertia, const std::vector<PhysicsPose>& frame) {
  float carried = 0.0f;
  for (size_t i = 1; i < inertia.size(); ++i) {
    const glm::vec3 offset = frame[i].position - frame[0].position;
    carried += inertia[i].mass * glm::dot(offset, offset);
  }
  return glm::max(inertia[0].inertia, glm::vec3(kLightRootInertia * carried));
}

// Whether the template describes one rigid object of mass 0: no joint moves
// and every body's inertial entry gives mass 0. Robot files write static
// objects so (a table, a tray, the ground: mass 0 means static in URDF
// simulators), whatever their inertia tensor says.
bool isMasslessRigidObject(const ArticulationTemplate& t) {
  if (t.numDofs() != 0 || t.numLinks() == 0) return false;
  for (int i = 0; i < t.numLinks(); ++i) {
    const auto entry = t.inertials.find(i);
    if (entry == t.inertials.end() || entry->second.mass != 0.0f) return false;
  }
  return true;
}

}  // namespace

namespace {

// std::bad_alloc with a message (Python's MemoryError shows it).
class OutOfMemory final : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace

Articulation Articulation::build(PhysicsWorld& world, std::shared_ptr<ArticulationTemplate> templ,
                                 const ArticulationConfig& config) {
  try {
    return buildInWorld(world, templ, config);  // a copy: the message below reads the template
  } catch (const OutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw OutOfMemory(fmt::format(
        "Articulation::build: out of memory for the articulation with root link '{}' ({} links, {} DOFs)",
        templ->names.empty() ? std::string() : templ->names.front(), templ->numLinks(), templ->numDofs()));
  }
}

Articulation Articulation::buildInWorld(PhysicsWorld& world, std::shared_ptr<ArticulationTemplate> templateIn,
                                        const ArticulationConfig& config) {
  if (!templateIn) throw std::runtime_error("Articulation::build requires a template");
  requireIterationCounts(config);
  Articulation a;
  a.templ = std::move(templateIn);
  const ArticulationTemplate& t = *a.templ;
  const int n = t.numLinks();
  const Animation::SkeletonTree* tree = t.tree.get();

  // Bullet links per public link: helpers of a multi-axis joint, then its own.
  // A root with joints of its own moves on them as any body does: the
  // multibody's base is then a massless anchor, fixed where the root's parent
  // frame (the world) holds the root at rest, and the root is a link.
  // A ball is one spherical link.
  std::vector<int> axes(n, 0), chainStart(n, -1), chainLinks(n, 1);
  int bulletLinks = 0;
  for (int i = 0; i < n; ++i) {
    const auto joint = t.joints.find(i);
    axes[i] = joint == t.joints.end() ? 0 : static_cast<int>(joint->second.size());
    if (i == 0 && axes[0] == 0) continue;  // the root is the base
    chainStart[i] = bulletLinks;
    chainLinks[i] = t.balls[i] ? 1 : std::max(1, axes[i]);
    bulletLinks += chainLinks[i];
  }
  const bool rootOnJoints = axes[0] > 0;

  a.sim_ = std::make_unique<ArticulationSim>(world);
  ArticulationSim& sim = *a.sim_;
  sim.rootName = t.names.empty() ? std::string() : t.names.front();
  world.addListener(&sim);
  Detail::BulletWorld& bullet = world.bullet();
  // A free object of mass 0 would have no inertia to move with; it is what
  // the file means, static: its root is fixed where it is built.
  const bool massless = isMasslessRigidObject(t);  // never with joints on the root
  const bool fixedRoot = !rootOnJoints && (config.fix_base || massless);
  auto armatured =
      std::make_unique<Detail::ArmaturedMultiBody>(bulletLinks, 1.0, btVector3(1, 1, 1), fixedRoot || rootOnJoints, true);
  Detail::ArmaturedMultiBody& finalizing = *armatured;
  finalizing.maxPushOutVelocity = config.max_depenetration_velocity;
  sim.body = std::move(armatured);
  btMultiBody& body = *sim.body;

  // Link actors with their shapes, and the mass properties they give.
  sim.bulletLink.assign(n, -1);
  sim.comFrame.resize(n);
  sim.mass.resize(n);
  std::vector<BodyInertia> inertia(n);
  std::vector<int> light;           // moving bodies below the least mass
  std::vector<float> authored(n);   // the bodies' own masses
  std::vector<std::string> hulled;  // quoted names of moving bodies with concave meshes
  std::vector<bool> overridden(config.material_overrides.size(), false);
  // A fixed base and the links welded to it never move (teleports aside).
  std::vector<bool> still(n, fixedRoot);
  for (int i = 1; i < n; ++i) still[i] = still[t.tree->parentIndex(i)] && axes[i] == 0;
  sim.staticColliders = fixedRoot && t.numDofs() == 0;
  a.links.reserve(n);
  for (int i = 0; i < n; ++i) {
    // What goes wrong with a body is refused naming it.
    try {
      sim.bulletLink[i] = chainStart[i] < 0 ? -1 : chainStart[i] + chainLinks[i] - 1;
      std::shared_ptr<ActorRecord> actor =
          sim.staticColliders ? bullet.createStaticLinkActor() : bullet.createLinkActor(&body, sim.bulletLink[i]);
      sim.actors.push_back(actor);
      a.links.emplace_back(actor);
      const auto geoms = t.colGeoms.find(i);
      if (geoms != t.colGeoms.end() &&
          attachCollisionShapes(world, *actor, geoms->second,
                                still[i] ? Detail::BodyMotion::STILL : Detail::BodyMotion::MOVING, config, tree, i,
                                overridden))
        hulled.push_back("'" + t.names[i] + "'");
      inertia[i] = inertiaOf(t, *actor, i, i == 0 ? config.fallback_root_density : config.fallback_link_density);
      requireHoldable(t, i, inertia[i]);
      authored[i] = inertia[i].mass;
      if (i == 0 ? !fixedRoot : axes[i] > 0) {
        if (inertia[i].mass < kLeastMovingMass) light.push_back(i);
        inertia[i] = movable(inertia[i]);
      }
      sim.comFrame[i] = inertia[i].com;
      sim.mass[i] = inertia[i].mass;
    } catch (...) {
      Detail::rethrowWithContext("Articulation::build: " + bodyOf(t, i));
    }
  }
  sim.bodyFromCom.resize(n);
  for (int i = 0; i < n; ++i) sim.bodyFromCom[i] = sim.comFrame[i].inverse();
  // A massless link whose joint moves mass below it (an MJCF body's joint at
  // its own anchor, a link between two joints) needs the least mass only for
  // the arithmetic, and goes unnamed; the warning names a free root and the
  // links with nothing massive below them, whose motion it changes.
  std::vector<float> massBelow(n, 0.0f);
  for (int i = n - 1; i > 0; --i) massBelow[t.tree->parentIndex(i)] += authored[i] + massBelow[i];
  std::vector<std::string> raised;  // quoted names
  for (const int i : light)
    if ((i == 0 && !rootOnJoints) || massBelow[i] < kLeastMovingMass) raised.push_back("'" + t.names[i] + "'");

  // Base and links. Bullet frames sit at each body's centre of mass (L = P·C);
  // a joint's pivot is its child body's origin and its axes are given in the
  // child body frame.
  std::vector<PhysicsPose> frame(n);
  for (int i = 0; i < n; ++i) frame[i] = t.restPoses[i] * sim.comFrame[i];
  // The anchor of a root on joints: the root's rest pose, carrying nothing.
  const PhysicsPose& anchor = t.restPoses[0];
  if (!fixedRoot && !rootOnJoints) inertia[0].inertia = freeRootInertia(inertia, frame);
  body.setBaseMass(rootOnJoints ? 0.0f : inertia[0].mass);
  body.setBaseInertia(rootOnJoints ? btVector3(0, 0, 0) : Detail::toBt(inertia[0].inertia));
  body.setBaseWorldTransform(Detail::toBt(rootOnJoints ? anchor : frame[0]));
  for (int i = rootOnJoints ? 0 : 1; i < n; ++i) {
    const int p = i == 0 ? -1 : t.tree->parentIndex(i);
    const PhysicsPose& parentFrame = i == 0 ? anchor : frame[p];
    const PhysicsPose& child = t.restPoses[i];
    const PhysicsPose& com = sim.comFrame[i];
    const btQuaternion comInverse = Detail::toBt(glm::conjugate(com.rotation));
    const btVector3 pivotToCom = quatRotate(comInverse, Detail::toBt(com.position));
    const btVector3 parentToPivot =
        Detail::toBt(glm::conjugate(parentFrame.rotation) * (child.position - parentFrame.position));
    const btVector3 mass3 = Detail::toBt(inertia[i].inertia);
    const int parent = i == 0 ? -1 : sim.bulletLink[p];
    const int own = sim.bulletLink[i];
    const auto joint = t.joints.find(i);
    if (axes[i] == 0) {
      body.setupFixed(own, inertia[i].mass, mass3, parent,
                      Detail::toBt(glm::conjugate(frame[i].rotation) * parentFrame.rotation), parentToPivot,
                      pivotToCom, true);
    } else if (axes[i] == 1) {
      const Asset::JointDesc& j = joint->second[0];
      const btQuaternion rot = Detail::toBt(glm::conjugate(frame[i].rotation) * parentFrame.rotation);
      const btVector3 axis = quatRotate(comInverse, bulletFromEigen(j.axis.normalized()));
      if (j.type == Asset::JointDesc::PRISMATIC)
        body.setupPrismatic(own, inertia[i].mass, mass3, parent, rot, axis, parentToPivot, pivotToCom, true);
      else
        body.setupRevolute(own, inertia[i].mass, mass3, parent, rot, axis, parentToPivot, pivotToCom, true);
    } else if (t.balls[i]) {
      const btQuaternion rot = Detail::toBt(glm::conjugate(frame[i].rotation) * parentFrame.rotation);
      body.setupSpherical(own, inertia[i].mass, mass3, parent, rot, parentToPivot, pivotToCom, true);
      const double rest[4] = {0, 0, 0, 1};
      body.setJointPosMultiDof(own, rest);
    } else {
      // Massless helpers at the pivot, oriented like the child body; each
      // turns about (or, for a prismatic entry, slides along) one axis, the
      // child's own link along the last.
      const std::vector<Asset::JointDesc>& entries = joint->second;
      const auto setupAxis = [&body](const Asset::JointDesc& entry, int link, btScalar mass, const btVector3& moments,
                                     int parentLink, const btQuaternion& rot, const btVector3& axis,
                                     const btVector3& toPivot, const btVector3& toCom) {
        if (entry.type == Asset::JointDesc::PRISMATIC)
          body.setupPrismatic(link, mass, moments, parentLink, rot, axis, toPivot, toCom, true);
        else
          body.setupRevolute(link, mass, moments, parentLink, rot, axis, toPivot, toCom, true);
      };
      int previous = parent;
      for (int k = 0; k < axes[i] - 1; ++k) {
        const int helper = chainStart[i] + k;
        const btQuaternion rot =
            k == 0 ? Detail::toBt(glm::conjugate(child.rotation) * parentFrame.rotation) : btQuaternion::getIdentity();
        setupAxis(entries[k], helper, 0, btVector3(0, 0, 0), previous, rot, bulletFromEigen(entries[k].axis.normalized()),
                  k == 0 ? parentToPivot : btVector3(0, 0, 0), btVector3(0, 0, 0));
        previous = helper;
      }
      setupAxis(entries.back(), own, inertia[i].mass, mass3, previous, comInverse,
                quatRotate(comInverse, bulletFromEigen(entries.back().axis.normalized())), btVector3(0, 0, 0),
                pivotToCom);
      // The child's Bullet parent is a helper: keep it from colliding with
      // the body it is jointed to.
      body.getLink(own).m_flags |= BT_MULTIBODYLINKFLAGS_DISABLE_ALL_PARENT_COLLISION;
    }
  }
  finalizing.finalize();

  body.setHasSelfCollision(!config.disable_self_collision);
  // Damping is applied after every step (ArticulationSim::applyDamping), not
  // by Bullet's drag, which would treat root and links alike.
  body.setLinearDamping(0);
  body.setAngularDamping(0);
  sim.damping = {config.root_linear_damping, config.root_angular_damping, config.link_linear_damping,
                 config.link_angular_damping};
  // The links' turning relative to the root is capped by the island solve
  // (IslandSolver::capTurning), which keeps the robot's momentum; Bullet's
  // own cap, which cuts every velocity coordinate (the base's too), is off.
  sim.max_turning = config.max_angular_velocity > 0.0f ? config.max_angular_velocity : ArticulationConfig::kDefaultMaxTurning;
  sim.root_link = sim.bulletLink[0];
  sim.solver_iterations = config.solver_position_iteration_count;
  body.setMaxCoordinateVelocity(SIMD_INFINITY);
  body.setSleepThreshold(2.0 * config.sleep_threshold);
  // The ω × Iω term of every link (Bullet's default includes it).
  body.setUseGyroTerm(config.enable_gyroscopic_forces);

  // Colliders: body frame -> centre-of-mass frame, filter data, then into the world.
  for (int i = 0; i < n; ++i) {
    ActorRecord& actor = *sim.actors[i];
    bullet.setBodyFromActor(actor, sim.comFrame[i]);
    btMultiBodyLinkCollider* collider = actor.linkCollider();
    if (sim.bulletLink[i] < 0)
      body.setBaseCollider(collider);
    else
      body.getLink(sim.bulletLink[i]).m_collider = collider;
    bullet.writeCollisionGroup(actor, config.collision_group);
  }
  sim.updateKinematics();
  sim.stateChanged();

  // DOF rows in logical order; a ball's three on its one link, in the
  // ball's frame (the joint frame, in the link's centre-of-mass frame).
  std::vector<Detail::JointDofRow> rows(t.dofs.size());
  std::vector<Detail::BallJoint> balls;
  std::vector<int> entryOfDof(t.dofs.size(), 0);
  for (size_t d = 0; d < t.dofs.size(); ++d) {
    const ArticulationTemplate::DofInfo& dof = t.dofs[d];
    if (d > 0 && t.dofs[d - 1].linkIndex == dof.linkIndex) entryOfDof[d] = entryOfDof[d - 1] + 1;
    Detail::JointDofRow& row = rows[d];
    row.lower = dof.lower;
    row.upper = dof.upper;
    row.armature = dof.armature;
    const int i = dof.linkIndex;
    if (i < 0 || i >= n) continue;  // not built: the DOF check below fails
    const bool ball = t.balls[i];
    row.link = axes[i] > 1 && !ball ? chainStart[i] + entryOfDof[d] : sim.bulletLink[i];
    row.velocityIndex = 6 + body.getLink(row.link).m_dofOffset + (ball ? entryOfDof[d] : 0);
    // A drive turns a capped link no faster than the cap (the root and the
    // links of its own joints are not capped; nor is a slide).
    if (row.link > sim.root_link && body.getLink(row.link).m_jointType != btMultibodyLink::ePrismatic)
      row.driveSpeedLimit = sim.max_turning;
    if (!ball) continue;
    if (entryOfDof[d] == 0) {
      balls.push_back({row.link, static_cast<int>(d), row.velocityIndex,
                       Detail::toBt(glm::conjugate(sim.comFrame[i].rotation) * t.jointFrames[i])});
    }
    row.ball = static_cast<int>(balls.size()) - 1;
  }
  sim.rows = std::make_unique<Detail::ArticulationJointRows>(&body, std::move(rows), std::move(balls));

  // Internal DOF order: by link, then by joint-frame axis.
  std::vector<int> sorted(t.dofs.size());
  std::iota(sorted.begin(), sorted.end(), 0);
  std::sort(sorted.begin(), sorted.end(), [&](int l, int r) {
    return std::pair(t.dofs[l].linkIndex, static_cast<int>(t.dofs[l].axis)) <
           std::pair(t.dofs[r].linkIndex, static_cast<int>(t.dofs[r].axis));
  });
  sim.dofOrder.assign(t.dofs.size(), 0);
  for (size_t k = 0; k < sorted.size(); ++k) sim.dofOrder[sorted[k]] = static_cast<int>(k);

  // Into the world.
  btMultiBodyDynamicsWorld& dynamics = bullet.dynamicsWorld();
  const int before = dynamics.getNumMultibodies();
  for (const std::shared_ptr<ActorRecord>& actor : sim.actors) bullet.addActor(*actor);
  dynamics.addMultiBody(&body);
  sim.inWorld = true;
  dynamics.addMultiBodyConstraint(sim.rows.get());
  bullet.addArticulationAction(body, sim);
  if (dynamics.getNumMultibodies() != before + 1)
    throw std::runtime_error("Articulation::build: the world refused the articulation");
  if (config.enable_ccd && !fixedRoot && !rootOnJoints) bullet.addCcdBody(&body);
  warnInertSettings(config, bullet);

  if (body.getNumDofs() != t.numDofs())
    throw std::runtime_error(fmt::format(
        "Articulation DOF mapping produced {} Bullet DOFs for {} authored DOFs; check multi-axis joint definitions",
        body.getNumDofs(), t.numDofs()));

  a.kps.resize(t.dofs.size());
  a.kds.resize(t.dofs.size());
  a.effortLimits.resize(t.dofs.size());
  for (size_t d = 0; d < t.dofs.size(); ++d) {
    a.kps[d] = t.dofs[d].kp;
    a.kds[d] = t.dofs[d].kd;
    a.effortLimits[d] = t.dofs[d].effortLimit;
  }
  a.jointForces.assign(t.dofs.size(), 0.0f);
  a.syncDriveParams();
  sim.recordStartVelocities();

  // What the description's masses were taken for, once the robot stands.
  const std::string& rootName = sim.rootName;
  if (massless && !config.fix_base) {
    bullet.warnOnce(fmt::format("articulation with root link '{}': every link has mass 0 and no joint moves, so it "
                                "is built static (a fixed base), as mass 0 means for a rigid object; give a link "
                                "mass to make it dynamic",
                                rootName));
  }
  if (rootOnJoints && !config.fix_base) {
    bullet.warnOnce(fmt::format("articulation with root link '{}': the root's own joints ({}) join it to the world, "
                                "so it is built jointed to the world, not with the free base the configuration "
                                "asks for; to make it free, describe the root without joints of its own (in MJCF, "
                                "a free joint alone)",
                                rootName, quotedJointNames(t.joints.at(0))));
  }
  if (!hulled.empty())
    Detail::warnConcaveOnMovingBodies(bullet, fmt::format("articulation with root link '{}'", rootName),
                                      joinFirst(hulled, ", "));
  const std::string unmatched = Physics::unmatchedOverridesWarning(
      fmt::format("articulation with root link '{}'", rootName), config.material_overrides, overridden, t.names);
  if (!unmatched.empty()) bullet.warnOnce(unmatched);
  if (!raised.empty()) {
    bullet.warnOnce(fmt::format("articulation with root link '{}': links without mass ({}) simulate with {:g} kg and "
                                "principal moments of at least {:g} kg·m², the least a moving link needs",
                                rootName, joinFirst(raised, ", "), kLeastMovingMass, kLeastMovingMoment));
  }
  return a;
}

// ---- shared data -------------------------------------------------------

const std::vector<std::string>& Articulation::bodyNames() const { return templ ? templ->names : kNoNames; }
const std::unordered_map<int, std::vector<Asset::JointDesc>>& Articulation::joints() const {
  return templ ? templ->joints : kNoJoints;
}
const std::unordered_map<int, std::vector<Asset::CollisionGeomDesc>>& Articulation::colGeoms() const {
  return templ ? templ->colGeoms : kNoGeoms;
}

std::vector<std::string> Articulation::getDofNames() const {
  std::vector<std::string> out;
  if (templ)
    for (const auto& d : templ->dofs) out.push_back(d.name);
  return out;
}

std::vector<std::array<float, 2>> Articulation::getDofLimits() const {
  std::vector<std::array<float, 2>> out;
  if (templ)
    for (const auto& d : templ->dofs) out.push_back({d.lower, d.upper});
  return out;
}

std::vector<float> Articulation::getDofEffortLimits() const {
  std::vector<float> out;
  if (templ)
    for (const auto& d : templ->dofs) out.push_back(d.effortLimit);
  return out;
}

// ---- drives ----------------------------------------------------------------

void Articulation::syncDriveParams() {
  if (!simulated()) return;
  const size_t n = static_cast<size_t>(numDofs());
  if (n == 0 || kps.size() != n || kds.size() != n || effortLimits.size() != n) return;
  for (size_t d = 0; d < n; ++d) {
    Detail::JointDofRow& row = sim_->rows->dofs()[d];
    row.stiffness = kps[d];
    row.damping = kds[d];
    row.forceLimit = effortLimits[d];
  }
}

void Articulation::setKPs(const std::vector<float>& values) {
  Physics::requireNonNegative(values, "kps");
  requireDofCount(values, numDofs(), "setKPs: kps");
  kps = values;
  syncDriveParams();
}

void Articulation::setKDs(const std::vector<float>& values) {
  Physics::requireNonNegative(values, "kds");
  requireDofCount(values, numDofs(), "setKDs: kds");
  kds = values;
  syncDriveParams();
}

void Articulation::setEffortLimits(const std::vector<float>& values) {
  Physics::requireNonNegative(values, "effort_limits", true);
  requireDofCount(values, numDofs(), "setEffortLimits: effort_limits");
  effortLimits = values;
  syncDriveParams();
}

void Articulation::setArmatures(const std::vector<float>& armatures) {
  requireDofCount<std::invalid_argument>(armatures, numDofs(), "setArmatures: values");
  for (float a : armatures)
    if (!std::isfinite(a) || a < 0.0f) throw std::invalid_argument("armature must be finite and nonnegative");
  if (!simulated()) return;
  for (size_t d = 0; d < armatures.size(); ++d) sim_->rows->dofs()[d].armature = armatures[d];
  sim_->rows->syncArmature();
}

void Articulation::setDriveTargets(const std::vector<float>& targets, float kp, float kd) {
  Physics::requireFinite(targets, "targets");
  Physics::requireNonNegative(kp, "kp");
  Physics::requireNonNegative(kd, "kd");
  if (!simulated() || numDofs() == 0) return;
  const size_t n = static_cast<size_t>(numDofs());
  requireDofCount(targets, n, "setDriveTargets: targets");
  for (size_t d = 0; d < n; ++d) {
    Detail::JointDofRow& row = sim_->rows->dofs()[d];
    row.stiffness = kp;
    row.damping = kd;
    row.forceLimit = FLT_MAX;
    row.targetPosition = targets[d];
  }
  if (kp > 0.0f && sim_->isSleeping()) wake();
}

void Articulation::setDriveTargets(const std::vector<float>& targets) {
  Physics::requireFinite(targets, "targets");
  if (!simulated() || numDofs() == 0) return;
  const size_t n = static_cast<size_t>(numDofs());
  requireDofCount(targets, n, "setDriveTargets: targets");
  if (kps.size() != n || kds.size() != n || effortLimits.size() != n)
    throw std::runtime_error("setDriveTargets: call setKPs/setKDs/setEffortLimits before using stored drive params");
  bool stiff = false;
  for (size_t d = 0; d < n; ++d) {
    Detail::JointDofRow& row = sim_->rows->dofs()[d];
    row.stiffness = kps[d];
    row.damping = kds[d];
    row.forceLimit = effortLimits[d];
    row.targetPosition = targets[d];
    stiff = stiff || kps[d] > 0.0f;
  }
  if (stiff && sim_->isSleeping()) wake();
}

void Articulation::setDriveVelocityTargets(const std::vector<float>& targets) {
  Physics::requireFinite(targets, "targets");
  if (!simulated() || numDofs() == 0) return;
  const size_t n = static_cast<size_t>(numDofs());
  requireDofCount(targets, n, "setDriveVelocityTargets: targets");
  if (kds.size() != n || effortLimits.size() != n)
    throw std::runtime_error("setDriveVelocityTargets: call setKDs/setEffortLimits before using stored drive params");
  bool damped = false;
  for (size_t d = 0; d < n; ++d) {
    Detail::JointDofRow& row = sim_->rows->dofs()[d];
    row.stiffness = 0.0;
    row.damping = kds[d];
    row.forceLimit = effortLimits[d];
    row.targetVelocity = targets[d];
    damped = damped || kds[d] > 0.0f;
  }
  if (damped && sim_->isSleeping()) wake();
}

// ---- state -----------------------------------------------------------------

std::vector<float> Articulation::getDofPositions() const {
  std::vector<float> out;
  if (!simulated()) return out;
  out.reserve(numDofs());
  for (int d = 0; d < numDofs(); ++d) out.push_back(sim_->dofPosition(d));
  return out;
}

std::vector<float> Articulation::getDofVelocities() const {
  std::vector<float> out;
  if (!simulated()) return out;
  out.reserve(numDofs());
  for (int d = 0; d < numDofs(); ++d) out.push_back(sim_->dofVelocity(d));
  return out;
}

namespace {

void append(std::vector<float>& out, const glm::vec3& v) {
  out.push_back(v.x);
  out.push_back(v.y);
  out.push_back(v.z);
}
void append(std::vector<float>& out, const glm::quat& q) {
  append(out, glm::vec3(q.x, q.y, q.z));
  out.push_back(q.w);
}

}  // namespace

std::vector<float> Articulation::getRootPositionFlat() const {
  std::vector<float> out;
  if (simulated()) append(out, sim_->linkPose(0).position);
  return out;
}

std::vector<float> Articulation::getRootRotationFlat() const {
  std::vector<float> out;
  if (simulated()) append(out, sim_->linkPose(0).rotation);
  return out;
}

std::vector<float> Articulation::getRootLinearVelocityFlat() const {
  std::vector<float> out;
  if (simulated()) append(out, sim_->rootVelocity(false));
  return out;
}

std::vector<float> Articulation::getRootAngularVelocityFlat() const {
  std::vector<float> out;
  if (simulated()) append(out, sim_->rootVelocity(true));
  return out;
}

std::vector<float> Articulation::getLinkPositionsFlat() const {
  std::vector<float> out;
  if (!simulated()) return out;
  out.reserve(3 * links.size());
  const std::vector<btTransform>& frames = sim_->frames();
  for (size_t i = 0; i < links.size(); ++i)
    append(out, sim_->linkPose(static_cast<int>(i), frames).position);
  return out;
}

std::vector<float> Articulation::getLinkRotationsFlat() const {
  std::vector<float> out;
  if (!simulated()) return out;
  out.reserve(4 * links.size());
  const std::vector<btTransform>& frames = sim_->frames();
  for (size_t i = 0; i < links.size(); ++i)
    append(out, sim_->linkPose(static_cast<int>(i), frames).rotation);
  return out;
}

namespace {

// Per public link: its Bullet frame's angular or centre-of-mass velocity, in
// world space.
std::vector<float> linkVelocitiesFlat(const ArticulationSim& sim, bool angular) {
  const std::vector<btTransform>& frames = sim.frames();
  sim.computeLinkVelocities(frames);
  std::vector<float> out;
  out.reserve(3 * sim.bulletLink.size());
  for (size_t i = 0; i < sim.bulletLink.size(); ++i) append(out, sim.linkVelocity(static_cast<int>(i), angular, frames));
  return out;
}

}  // namespace

std::vector<float> Articulation::getLinkLinearVelocitiesFlat() const {
  return simulated() ? linkVelocitiesFlat(*sim_, false) : std::vector<float>{};
}

std::vector<float> Articulation::getLinkAngularVelocitiesFlat() const {
  return simulated() ? linkVelocitiesFlat(*sim_, true) : std::vector<float>{};
}

std::vector<float> Articulation::getLinkMasses() const {
  if (!simulated()) return {};
  return sim_->mass;
}

float Articulation::calcMass() const {
  if (!simulated()) return 0.0f;
  return std::accumulate(sim_->mass.begin(), sim_->mass.end(), 0.0f);
}

std::vector<int> Articulation::getLinkIndices() const {
  if (links.empty()) return {};
  if (!simulated()) throw std::runtime_error("articulation link index is unavailable before scene insertion");
  std::vector<int> out(links.size());
  std::iota(out.begin(), out.end(), 0);
  return out;
}

std::vector<int> Articulation::getDofPhysxIndices() const {
  if (!templ || !sim_) return {};
  return sim_->dofOrder;
}

void Articulation::setDofState(const std::vector<float>& positions, const std::vector<float>& velocities) {
  Physics::requireFinite(positions, "positions");
  Physics::requireFinite(velocities, "velocities");
  if (!templ || numDofs() == 0 || !simulated()) return;
  const size_t n = static_cast<size_t>(numDofs());
  requireDofCount(positions, n, "setDofState: positions");
  requireDofCount(velocities, n, "setDofState: velocities");
  sim_->setDofState(positions.data(), velocities.data());
}

void Articulation::setJointForces(const std::vector<float>& forces) {
  Physics::requireFinite(forces, "forces");
  if (!templ || !simulated() || numDofs() == 0) return;
  const int n = numDofs();
  requireDofCount(forces, n, "setJointForces: forces");
  for (int k : sim_->dofOrder)
    if (k < 0 || k >= n) throw std::runtime_error("setJointForces: invalid logical-to-PhysX DOF mapping");
  sim_->setJointForces(forces.data());
  jointForces = forces;
}

void Articulation::setRootState(const PhysicsPose& pose, const glm::vec3& linearVelocity,
                                const glm::vec3& angularVelocity) {
  Physics::requireFinite(pose.position, "pos");
  Physics::requireRotation(pose.rotation, "rot_xyzw");
  Physics::requireFinite(linearVelocity, "linear_velocity");
  Physics::requireFinite(angularVelocity, "angular_velocity");
  if (!simulated()) return;
  sim_->requireWithinSpeedBound(linearVelocity, false, "linear_velocity");
  sim_->requireWithinSpeedBound(angularVelocity, true, "angular_velocity");
  sim_->setRootState(pose, linearVelocity, angularVelocity);
}

void Articulation::addLinkForce(int linkIndex, const glm::vec3& force) {
  Physics::requireFinite(force, "force");
  if (!simulated() || linkIndex < 0 || linkIndex >= numLinks()) return;
  sim_->addLinkForce(linkIndex, Detail::toBt(force));
}

void Articulation::addLinkForceAtPosition(int linkIndex, const glm::vec3& force, const glm::vec3& position) {
  Physics::requireFinite(force, "force");
  Physics::requireFinite(position, "position");
  if (!simulated() || linkIndex < 0 || linkIndex >= numLinks()) return;
  const int j = sim_->bulletLink[linkIndex];
  const btVector3 com = sim_->frames()[j + 1].getOrigin();
  const btVector3 f = Detail::toBt(force);
  sim_->addLinkForce(linkIndex, f);
  sim_->addLinkTorque(linkIndex, (Detail::toBt(position) - com).cross(f));
}

// ---- materials -------------------------------------------------------------

// Materials are cached per world: another world's would outlive neither
// world's bookkeeping nor mean anything to this robot's contacts.
void Articulation::requireOwnWorld(const PhysicsWorld& world, const char* operation) const {
  if (&world != sim_->world)
    throw std::invalid_argument(fmt::format("{}: the articulation belongs to a different world", operation));
}

int Articulation::setCollisionMaterial(PhysicsWorld& world, const Physics::PhysicsMaterialDesc& material) {
  if (!simulated()) return 0;
  requireOwnWorld(world, "Articulation::setCollisionMaterial");
  const std::shared_ptr<const PhysicsMaterial> cached = world.materialForDesc(material);
  int count = 0;
  for (const RigidActor& link : links)
    for (PhysicsShape& shape : link.getShapes()) {
      shape.setMaterial(cached);
      ++count;
    }
  return count;
}

int Articulation::setCollisionMaterialOverrides(PhysicsWorld& world,
                                                const std::vector<Physics::CollisionMaterialOverride>& overrides) {
  if (!simulated()) return 0;
  requireOwnWorld(world, "Articulation::setCollisionMaterialOverrides");
  int count = 0;
  std::vector<bool> matched(overrides.size(), false);
  for (const auto& [b, geoms] : templ->colGeoms) {
    if (b < 0 || b >= numLinks() || geoms.empty()) continue;
    std::vector<PhysicsShape> shapes = links[b].getShapes();
    const size_t paired = std::min(shapes.size(), geoms.size());
    for (size_t i = 0; i < paired; ++i) {
      const Asset::CollisionGeomDesc& g = geoms[i];
      shapes[i].setMaterial(world.materialForDesc(Physics::resolveCollisionMaterial(
          g.physics_material, b, static_cast<int>(i), g.name, templ->tree.get(), overrides, &matched)));
      ++count;
    }
  }
  const std::string unmatched =
      Physics::unmatchedOverridesWarning("Articulation::setCollisionMaterialOverrides", overrides, matched, templ->names);
  if (!unmatched.empty()) world.bullet().warnOnce(unmatched);
  return count;
}

}  // namespace HX
