// Handles onto world actors and shapes. Every operation checks that the actor
// still lives in a world before it touches Bullet.

#include "physics/rigid_actor.h"

#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "foundation/glm_utils.h"
#include "physics/detail/bullet_world.h"
#include "physics/finite_values.h"

namespace HX {

using Detail::ActorRecord;
using Detail::toBt;
using Detail::toGlm;

namespace {

// Marked noreturn so that checkedRecord can fall through to its return without a further branch
// after calling it.
[[noreturn]] void throwStale(const char* operation) {
  throw std::logic_error(fmt::format("{}: the actor was released or its world destroyed", operation));
}

// Gate behind the checked() methods of both handle classes. Handles share ownership of the record,
// so the record can still be read after its actor has gone; a null world or object in it is what
// marks the handle as stale. The null pointer is tested first because the second test dereferences
// it, and it gets its own message.
ActorRecord& checkedRecord(const std::shared_ptr<ActorRecord>& record, const char* operation) {
  if (!record) throw std::logic_error(fmt::format("{}: null actor handle", operation));
  if (!record->world || !record->object) throwStale(operation);
  return *record;
}

// Narrows a checked record to its Bullet body. The RigidDynamic constructor accepts a record of
// any type, so this is where a static actor or an articulation link wrapped in one is refused.
// Pass in a record that has come through checked(), since staleness is not tested here.
btRigidBody& dynamicBody(ActorRecord& r, const char* operation) {
  btRigidBody* body = r.rigidBody();
  if (r.type != ActorType::RIGID_DYNAMIC || !body)
    throw std::logic_error(fmt::format("{}: the actor is not a rigid dynamic", operation));
  return *body;
}


}  // namespace

// ---- geometry factories ------------------------------------------------

PhysicsGeometry PhysicsGeometry::sphere(float radius) {
  // Each factory sets the type and the fields that type uses. The rest keep their defaults, so
  // read the type before any other field.
  PhysicsGeometry g;
  g.type = GeometryType::SPHERE;
  g.radius = radius;
  return g;
}
// Extents are measured from the centre: (1, 2, 3) describes a box of 2 by 4 by 6.
PhysicsGeometry PhysicsGeometry::box(const glm::vec3& half_extents) {
  PhysicsGeometry g;
  g.type = GeometryType::BOX;
  g.half_extents = half_extents;
  return g;
}
// The caps come on top of half_height: radius 0.25 with half_height 0.5 gives a total length of 2
// * (0.5 + 0.25) = 1.5 along X.
PhysicsGeometry PhysicsGeometry::capsule(float radius, float half_height) {
  PhysicsGeometry g;
  g.type = GeometryType::CAPSULE;
  g.radius = radius;
  g.half_height = half_height;
  return g;
}
PhysicsGeometry PhysicsGeometry::plane() {
  PhysicsGeometry g;
  g.type = GeometryType::PLANE;
  return g;
}
PhysicsGeometry PhysicsGeometry::convexMesh(std::shared_ptr<const ConvexMesh> mesh, const glm::vec3& scale,
                                            bool tight_bounds) {
  PhysicsGeometry g;
  g.type = GeometryType::CONVEX_MESH;
  // The geometry shares ownership of the mesh, so copies of the geometry keep it alive as well.
  g.convex_mesh = std::move(mesh);
  g.mesh_scale = scale;
  g.tight_bounds = tight_bounds;
  return g;
}

// ---- shapes ------------------------------------------------------------

PhysicsShape::PhysicsShape(std::shared_ptr<ActorRecord> actor, uint32_t index)
    : actor_(std::move(actor)), index_(index) {}

// A shape handle is an actor record plus a position in its shape list, so the position is tested
// against the current size on every call. The accessors below index with index_ unguarded and rely
// on this having run first.
Detail::ActorRecord& PhysicsShape::checked(const char* operation) const {
  ActorRecord& r = checkedRecord(actor_, operation);
  if (index_ >= r.shapes.size()) throw std::logic_error(fmt::format("{}: the shape no longer exists", operation));
  return r;
}

bool PhysicsShape::isValid() const { return actor_ && actor_->world && index_ < actor_->shapes.size(); }
// Does not go through checked(): a stale shape gives a stale actor handle and a null shape gives a
// null one, with no exception here.
RigidActor PhysicsShape::getActor() const { return RigidActor(actor_); }
GeometryType PhysicsShape::getGeometryType() const {
  return checked("PhysicsShape::getGeometryType").shapes[index_].geometry.type;
}
// The reference points into the actor's record. Copy the geometry if it must outlive the shape or
// a change to the actor's shape list.
const PhysicsGeometry& PhysicsShape::getGeometry() const {
  return checked("PhysicsShape::getGeometry").shapes[index_].geometry;
}
PhysicsPose PhysicsShape::getLocalPose() const { return checked("PhysicsShape::getLocalPose").shapes[index_].local_pose; }
void PhysicsShape::setLocalPose(const PhysicsPose& pose) {
  ActorRecord& r = checked("PhysicsShape::setLocalPose");
  // A NaN or infinite quaternion component makes the length non-finite, and a length near zero has
  // no direction to normalise. Both are refused before the record changes, so a failed call leaves
  // the old pose in place.
  if (!isFinite(pose.position) || !std::isfinite(glm::length(pose.rotation)) || glm::length(pose.rotation) < 1e-6f)
    throw std::invalid_argument("PhysicsShape::setLocalPose: the pose must be finite with a non-zero rotation");
  r.shapes[index_].local_pose = {pose.position, glm::normalize(pose.rotation)};
  // Storing the pose only changes the record; the world has to rebuild the Bullet shape from it
  // before collisions follow.
  r.world->rebuildCollisionShape(r);
}
std::shared_ptr<const PhysicsMaterial> PhysicsShape::getMaterial() const {
  return checked("PhysicsShape::getMaterial").shapes[index_].material;
}
void PhysicsShape::setMaterial(std::shared_ptr<const PhysicsMaterial> material) {
  ActorRecord& r = checked("PhysicsShape::setMaterial");
  // Refused so that this setter cannot leave a shape without a material.
  if (!material) throw std::invalid_argument("PhysicsShape::setMaterial: material is null");
  r.shapes[index_].material = std::move(material);
}
float PhysicsShape::getContactOffset() const {
  return checked("PhysicsShape::getContactOffset").shapes[index_].contact_offset;
}
void PhysicsShape::setContactOffset(float offset) {
  checked("PhysicsShape::setContactOffset").shapes[index_].contact_offset = offset;
}
float PhysicsShape::getRestOffset() const { return checked("PhysicsShape::getRestOffset").shapes[index_].rest_offset; }
void PhysicsShape::setRestOffset(float offset) { checked("PhysicsShape::setRestOffset").shapes[index_].rest_offset = offset; }
FilterData PhysicsShape::getSimulationFilterData() const {
  return checked("PhysicsShape::getSimulationFilterData").shapes[index_].simulation_filter;
}
void PhysicsShape::setSimulationFilterData(const FilterData& data) {
  ActorRecord& r = checked("PhysicsShape::setSimulationFilterData");
  r.world->collectContacts();  // the last step's points are reported by the filter data they had
  r.shapes[index_].simulation_filter = data;
  // Must follow the assignment, because the world refilters from the record and would otherwise
  // see the old data.
  r.world->refilter(r);
}
FilterData PhysicsShape::getQueryFilterData() const {
  return checked("PhysicsShape::getQueryFilterData").shapes[index_].query_filter;
}
// Unlike the simulation filter, this only stores the data: no contacts are collected and no
// refiltering is requested.
void PhysicsShape::setQueryFilterData(const FilterData& data) {
  checked("PhysicsShape::setQueryFilterData").shapes[index_].query_filter = data;
}

// ---- actors ------------------------------------------------------------

RigidActor::RigidActor(std::shared_ptr<ActorRecord> record) : record_(std::move(record)) {}

Detail::ActorRecord& RigidActor::checked(const char* operation) const { return checkedRecord(record_, operation); }

bool RigidActor::isValid() const { return record_ && record_->world && record_->object; }
// Works on a stale handle too, since the type is kept in the record; only a null handle throws.
ActorType RigidActor::getType() const {
  if (!record_) throw std::logic_error("RigidActor::getType: null actor handle");
  return record_->type;
}
PhysicsWorld& RigidActor::getWorld() const { return checked("RigidActor::getWorld").world->owner(); }

PhysicsPose RigidActor::getGlobalPose() const { return checked("RigidActor::getGlobalPose").globalPose(); }

// The pose is validated before the handle, so a bad pose on a stale handle reports
// std::invalid_argument.
void RigidActor::setGlobalPose(const PhysicsPose& pose, bool autowake) {
  Physics::requireFinite(pose.position, "pos");
  Physics::requireRotation(pose.rotation, "rot_xyzw");
  ActorRecord& r = checked("RigidActor::setGlobalPose");
  if (r.type == ActorType::ARTICULATION_LINK)
    throw std::logic_error("RigidActor::setGlobalPose: articulation links are posed through their articulation");
  // Bullet places a body by its centre-of-mass frame, while callers give the actor frame.
  // body_from_actor is the body's pose within the actor frame, hence the right-hand
  // multiplication: with an offset of (0, 0, 1) and no rotation, an actor put at (5, 0, 0) has its
  // body at (5, 0, 1).
  const btTransform t = toBt(pose) * toBt(r.body_from_actor);
  r.object->setWorldTransform(t);
  if (btRigidBody* body = r.rigidBody()) {
    // Bullet interpolates from this second transform and derives kinematic velocities from it, so
    // leaving it at the old pose would make the jump look like motion.
    body->setInterpolationWorldTransform(t);
    if (autowake && r.type == ActorType::RIGID_DYNAMIC) body->activate(true);
  }
  // Refreshes the broadphase box at once, so queries made before the next step find the actor at
  // its new place. An actor outside the world has no broadphase entry to update.
  if (r.in_world) r.world->dynamicsWorld().updateSingleAabb(r.object.get());
}

uint32_t RigidActor::getNbShapes() const {
  return static_cast<uint32_t>(checked("RigidActor::getNbShapes").shapes.size());
}
PhysicsShape RigidActor::getShape(uint32_t index) const {
  const ActorRecord& r = checked("RigidActor::getShape");
  if (index >= r.shapes.size())
    throw std::out_of_range(fmt::format("RigidActor::getShape: index {} out of range ({} shapes)", index, r.shapes.size()));
  return PhysicsShape(record_, index);
}
std::vector<PhysicsShape> RigidActor::getShapes() const {
  const ActorRecord& r = checked("RigidActor::getShapes");
  std::vector<PhysicsShape> out;
  out.reserve(r.shapes.size());
  for (uint32_t i = 0; i < r.shapes.size(); ++i) out.emplace_back(record_, i);
  return out;
}

// The handle's own share of the record keeps r valid during the call, even when the world lets go
// of its share.
void RigidActor::release() {
  ActorRecord& r = checked("RigidActor::release");
  if (r.type == ActorType::ARTICULATION_LINK)
    throw std::logic_error("RigidActor::release: articulation links are released with their articulation");
  r.world->releaseActor(r);
}

// ---- dynamic -----------------------------------------------------------

RigidDynamic::RigidDynamic(std::shared_ptr<ActorRecord> record) : RigidActor(std::move(record)) {}

// No conversion is needed: the Bullet body's origin is the centre of mass.
glm::vec3 RigidDynamic::getLinearVelocity() const {
  return toGlm(dynamicBody(checked("RigidDynamic::getLinearVelocity"), "RigidDynamic::getLinearVelocity").getLinearVelocity());
}
glm::vec3 RigidDynamic::getAngularVelocity() const {
  return toGlm(
      dynamicBody(checked("RigidDynamic::getAngularVelocity"), "RigidDynamic::getAngularVelocity").getAngularVelocity());
}
// With autowake false a sleeping body stores the velocity but stays asleep. The true passed to
// activate forces activation even for kinematic bodies, which Bullet otherwise skips.
void RigidDynamic::setLinearVelocity(const glm::vec3& v, bool autowake) {
  Physics::requireFinite(v, "linear_velocity");
  btRigidBody& b = dynamicBody(checked("RigidDynamic::setLinearVelocity"), "RigidDynamic::setLinearVelocity");
  b.setLinearVelocity(toBt(v));
  if (autowake) b.activate(true);
}
void RigidDynamic::setAngularVelocity(const glm::vec3& w, bool autowake) {
  Physics::requireFinite(w, "angular_velocity");
  btRigidBody& b = dynamicBody(checked("RigidDynamic::setAngularVelocity"), "RigidDynamic::setAngularVelocity");
  b.setAngularVelocity(toBt(w));
  if (autowake) b.activate(true);
}
float RigidDynamic::getMass() const {
  const btRigidBody& b = dynamicBody(checked("RigidDynamic::getMass"), "RigidDynamic::getMass");
  return static_cast<float>(b.getMass());
}
float RigidDynamic::getInvMass() const {
  return static_cast<float>(dynamicBody(checked("RigidDynamic::getInvMass"), "RigidDynamic::getInvMass").getInvMass());
}
// Comes from the record rather than from Bullet; it is the same offset that setGlobalPose applies.
PhysicsPose RigidDynamic::getCMassLocalPose() const { return checked("RigidDynamic::getCMassLocalPose").body_from_actor; }
glm::vec3 RigidDynamic::getMassSpaceInertiaTensor() const {
  const btRigidBody& b = dynamicBody(checked("RigidDynamic::getMassSpaceInertiaTensor"), "RigidDynamic::getMassSpaceInertiaTensor");
  const btVector3 inv = b.getInvInertiaDiagLocal();
  // Bullet keeps inverse moments and uses 0 for an axis that cannot be turned. That 0 is passed
  // through instead of divided by: (0.5, 0.25, 0) becomes (2, 4, 0).
  const auto invert = [](btScalar v) { return v != 0 ? static_cast<float>(1.0 / v) : 0.0f; };
  return glm::vec3(invert(inv.x()), invert(inv.y()), invert(inv.z()));
}
glm::vec3 RigidDynamic::getMassSpaceInvInertiaTensor() const {
  return toGlm(dynamicBody(checked("RigidDynamic::getMassSpaceInvInertiaTensor"), "RigidDynamic::getMassSpaceInvInertiaTensor")
                   .getInvInertiaDiagLocal());
}
void RigidDynamic::setMassProperties(float mass, const glm::vec3& inertia, const PhysicsPose& cmass_local_pose) {
  ActorRecord& r = checked("RigidDynamic::setMassProperties");
  // Called only for its exception; the body itself is not needed here.
  dynamicBody(r, "RigidDynamic::setMassProperties");
  // Zero moments are allowed, zero mass is not. The rotation need not be unit length, as it is
  // normalised below, but it must be long enough to have a direction.
  if (!std::isfinite(mass) || mass <= 0.0f || !isFinite(inertia) || inertia.x < 0 || inertia.y < 0 || inertia.z < 0 ||
      !isFinite(cmass_local_pose.position) || glm::length(cmass_local_pose.rotation) < 1e-6f)
    throw std::invalid_argument("RigidDynamic::setMassProperties: mass must be positive, inertia non-negative, all finite");
  r.world->applyMassProperties(r, {mass, {cmass_local_pose.position, glm::normalize(cmass_local_pose.rotation)}, inertia});
}
void RigidDynamic::updateMassAndInertia(float density) {
  ActorRecord& r = checked("RigidDynamic::updateMassAndInertia");
  dynamicBody(r, "RigidDynamic::updateMassAndInertia");
  Physics::requireDensity(density, "RigidDynamic::updateMassAndInertia");
  // Takes the same route as setMassProperties, so it replaces values set there.
  r.world->applyMassProperties(r, Detail::computeMassProperties(r.shapes, density));
}
void RigidDynamic::setKinematic(bool enabled) {
  ActorRecord& r = checked("RigidDynamic::setKinematic");
  btRigidBody& b = dynamicBody(r, "RigidDynamic::setKinematic");
  // Leaves an unchanged body alone, because removing and re-adding it would discard its cached
  // contacts.
  if (r.kinematic == enabled) return;
  r.world->collectContacts();  // the last step's points are reported by the flag they had
  const bool in_world = r.in_world;
  // Bullet chooses the default collision group and mask when a body is added, according to whether
  // it is kinematic. The flag is therefore switched while the body is out of the world. Removal
  // also drops the body's contact pairs, so collectContacts has to come first.
  if (in_world) r.world->dynamicsWorld().removeRigidBody(&b);
  r.kinematic = enabled;
  if (enabled) {
    b.setCollisionFlags(b.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
    // Keeps the body from falling asleep, so that poses set by the caller continue to be picked
    // up.
    b.setActivationState(DISABLE_DEACTIVATION);
  } else {
    b.setCollisionFlags(b.getCollisionFlags() & ~btCollisionObject::CF_KINEMATIC_OBJECT);
    // The forced variant is required: setActivationState, and so activate(), does not overwrite
    // DISABLE_DEACTIVATION, and the body could never sleep again.
    b.forceActivationState(ACTIVE_TAG);
    b.setDeactivationTime(0);
  }
  // Skipped for a body that was not in the world beforehand, so switching the flag never inserts
  // one.
  if (in_world) r.world->dynamicsWorld().addRigidBody(&b);
}
bool RigidDynamic::isKinematic() const { return checked("RigidDynamic::isKinematic").kinematic; }
// Forces accumulate until the step: (0, 5, 0) followed by (0, 3, 0) acts as (0, 8, 0). With
// autowake false, a body that stays asleep is not moved by them.
void RigidDynamic::addForce(const glm::vec3& force, bool autowake) {
  Physics::requireFinite(force, "force");
  btRigidBody& b = dynamicBody(checked("RigidDynamic::addForce"), "RigidDynamic::addForce");
  b.applyCentralForce(toBt(force));
  if (autowake) b.activate(true);
}
void RigidDynamic::addTorque(const glm::vec3& torque, bool autowake) {
  Physics::requireFinite(torque, "torque");
  btRigidBody& b = dynamicBody(checked("RigidDynamic::addTorque"), "RigidDynamic::addTorque");
  b.applyTorque(toBt(torque));
  if (autowake) b.activate(true);
}
void RigidDynamic::addForceAtPos(const glm::vec3& force, const glm::vec3& position, bool autowake) {
  Physics::requireFinite(force, "force");
  Physics::requireFinite(position, "position");
  btRigidBody& b = dynamicBody(checked("RigidDynamic::addForceAtPos"), "RigidDynamic::addForceAtPos");
  // Bullet expects the point relative to the centre of mass, with world axes. For a centre at (1,
  // 0, 0), a force of (0, 10, 0) at (3, 0, 0) has the arm (2, 0, 0) and adds a torque of (0, 0,
  // 20).
  b.applyForce(toBt(force), toBt(position) - b.getCenterOfMassPosition());
  if (autowake) b.activate(true);
}
void RigidDynamic::wakeUp() {
  dynamicBody(checked("RigidDynamic::wakeUp"), "RigidDynamic::wakeUp").activate(true);
}
// A body that merely wants to deactivate still counts as awake; Bullet reports it inactive once
// its island sleeps or its simulation is disabled.
bool RigidDynamic::isSleeping() const {
  return !dynamicBody(checked("RigidDynamic::isSleeping"), "RigidDynamic::isSleeping").isActive();
}

// Accepts a record of any type without checking it; getType gives the actual one.
RigidStatic::RigidStatic(std::shared_ptr<ActorRecord> record) : RigidActor(std::move(record)) {}

}  // namespace HX
