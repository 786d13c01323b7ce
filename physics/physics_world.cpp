// HX::PhysicsWorld: configuration, stepping, contacts, materials, shapes,
// the ground registry, simple colliders and contact forces.

#include "physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "foundation/glm_utils.h"
#include "physics/articulation.h"
#include "physics/detail/bullet_world.h"
#include "physics/finite_values.h"

namespace HX {

using Detail::ActorRecord;
using Detail::BulletWorld;

namespace {

using HX::isFinite;  // the vector overload, beside this one
// Checks only for NaN and infinity. A zero quaternion passes, so callers that need a real rotation
// test its length as well.
bool isFinite(const glm::quat& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Throws std::invalid_argument at the first field that fails. The constructor calls this before it
// builds the BulletWorld, so a rejected configuration creates nothing.
void validate(const PhysicsConfig& c) {
  const auto fail = [](const std::string& what) { throw std::invalid_argument("PhysicsWorld: " + what); };
  if (!isFinite(c.gravity)) fail("gravity must be finite");
  // The finite test comes first because NaN < 0 is false, so the sign test alone would let NaN
  // through. There is no upper limit, and dynamic friction may exceed static friction.
  const auto factor = [&](float v, const char* name) {
    if (!std::isfinite(v) || v < 0.0f) fail(fmt::format("default_material.{} must be finite and non-negative", name));
  };
  factor(c.default_material.static_friction, "static_friction");
  factor(c.default_material.dynamic_friction, "dynamic_friction");
  factor(c.default_material.restitution, "restitution");
  if (!c.filter_shader) fail("filter_shader must not be null");
  Physics::requireTimestep(c.dt, "dt");
  // An enum class with a fixed underlying type can hold any int32_t through a cast, so a value
  // outside the two named solvers is possible and has to be refused here.
  if (c.solver_type != PhysicsSolverType::PGS && c.solver_type != PhysicsSolverType::TGS)
    fail(fmt::format("solver_type must be PGS (0) or TGS (1), got {}", static_cast<int>(c.solver_type)));
  const auto threshold = [&](float v, const char* name) {
    if (!std::isfinite(v) || v < 0.0f) fail(fmt::format("{} must be finite and non-negative, got {}", name, v));
  };
  threshold(c.bounce_threshold_velocity, "bounce_threshold_velocity");
  threshold(c.friction_offset_threshold, "friction_offset_threshold");
  threshold(c.friction_correlation_distance, "friction_correlation_distance");
  const uint32_t p = c.gpu_dynamics.max_num_partitions;
  // p & (p - 1) clears the lowest set bit, which leaves zero only for a power of two: 8 & 7 is 0
  // and passes, 12 & 11 is 8 and fails. Zero would also give 0, so it has its own test.
  if (p == 0 || p > 32 || (p & (p - 1)) != 0)
    fail(fmt::format("gpu_dynamics.max_num_partitions must be a power of two up to 32, got {}", p));
}

// The actor behind a handle, checked to be alive and in this world.
ActorRecord& actorOf(const RigidActor& actor, const BulletWorld& world, const char* operation) {
  // The order of the checks decides the error. A null handle is an invalid argument, while a
  // record that lost its world or object is a logic_error. The world comparison comes last,
  // because a record with a null world would otherwise be reported as belonging to a different
  // one.
  ActorRecord* r = actor.record();
  if (!r) throw std::invalid_argument(fmt::format("{}: null actor handle", operation));
  if (!r->world || !r->object) throw std::logic_error(fmt::format("{}: the actor was released or its world destroyed", operation));
  if (r->world != &world) throw std::invalid_argument(fmt::format("{}: the actor belongs to a different world", operation));
  return *r;
}

// The rotation need not be unit length, since createSimpleDynamic normalizes it afterwards. The
// 1e-6 limit keeps that normalization from dividing by a length near zero.
void requirePose(const glm::vec3& position, const glm::quat& rotation, const char* operation) {
  if (!isFinite(position) || !isFinite(rotation) || glm::length(rotation) < 1e-6f)
    throw std::invalid_argument(fmt::format("{}: position and rotation must be finite, rotation non-zero", operation));
}

// The settings Bullet has no counterpart for, each with whether it differs
// from the default (each such field warns once).
void warnInertSettings(const PhysicsConfig& c, BulletWorld& world) {
  // A default-constructed configuration is the reference, so changing a default in PhysicsConfig
  // moves the comparison with it. Floats are compared exactly, and even a tiny deviation counts as
  // a difference.
  const PhysicsConfig d;
  const struct {
    const char* field;
    bool differs;
    std::string value;
  } inert[] = {
      {"PhysicsConfig.solver_type", c.solver_type != d.solver_type,
       c.solver_type == PhysicsSolverType::PGS ? "PGS" : "TGS"},
      {"PhysicsConfig.friction_offset_threshold", c.friction_offset_threshold != d.friction_offset_threshold,
       fmt::format("{:g}", c.friction_offset_threshold)},
      {"PhysicsConfig.friction_correlation_distance",
       c.friction_correlation_distance != d.friction_correlation_distance,
       fmt::format("{:g}", c.friction_correlation_distance)},
      {"PhysicsConfig.enable_stabilization", c.enable_stabilization != d.enable_stabilization,
       c.enable_stabilization ? "true" : "false"},
      {"PhysicsConfig.gpu_dynamics", !(c.gpu_dynamics == d.gpu_dynamics), "(non-default capacities)"},
  };
  for (const auto& s : inert)
    if (s.differs) world.warnInert(s.field, s.value);
}

}  // namespace

// Validation, construction of the BulletWorld and the warnings run in this order because
// warnInertSettings reports through the finished world.
PhysicsWorld::PhysicsWorld(PhysicsConfig config) {
  validate(config);
  // impl_ is still null while the BulletWorld constructor runs. That constructor may keep the
  // reference to this object, but must not call methods here that go through impl_.
  impl_ = std::make_unique<BulletWorld>(*this, config);
  if (config.enable_gpu)
    std::cout << "GPU simulation requested (enable_gpu); this engine simulates on the CPU: using the CPU world.\n";
  std::cout << fmt::format("Physics world ready ({}, {} worker thread{})\n", Detail::bulletDescription(),
                           config.cpu_dispatcher_threads, config.cpu_dispatcher_threads == 1 ? "" : "s")
            << std::flush;
  warnInertSettings(config, *impl_);
}

PhysicsWorld::~PhysicsWorld() {
  // Listeners (articulations) let go while the world is fully intact.
  const std::vector<PhysicsWorldListener*> listening = impl_->listeners;
  // The callbacks run over a copy of the list, so a listener that calls removeListener from
  // onWorldDestroyed does not disturb the loop. impl_ is still valid during the calls and is
  // destroyed only after the last one. The copy holds raw pointers, so each listener must live
  // until its own call.
  impl_->listeners.clear();
  for (PhysicsWorldListener* l : listening) l->onWorldDestroyed(*this);
  impl_.reset();
}

// step() reads this value at its next call. The contact force queries divide by lastStepDt()
// instead, so they do not use a new dt directly.
void PhysicsWorld::setDt(float dt) {
  Physics::requireTimestep(dt, "dt");
  impl_->dt = dt;
}
float PhysicsWorld::dt() const { return impl_->dt; }
float PhysicsWorld::lastStepDt() const { return impl_->lastStepDt(); }

void PhysicsWorld::step() { impl_->step(impl_->dt); }

const PhysicsConfig& PhysicsWorld::config() const { return impl_->config(); }
UpAxis PhysicsWorld::upAxis() const { return impl_->config().up_axis; }
glm::vec3 PhysicsWorld::gravity() const { return impl_->config().gravity; }
bool PhysicsWorld::canUseGpuEnvironmentFiltering() const { return false; }
SimulationFilterShader PhysicsWorld::filterShader() const { return impl_->filterShader(); }
uint32_t PhysicsWorld::numBodyActors() const { return impl_->numRigidDynamics(); }

const std::vector<ContactPoint>& PhysicsWorld::getContacts() const {
  // A const unique_ptr still gives non-const access to what it points to, so std::as_const is
  // needed to select the const overload of contacts().
  return std::as_const(*impl_).contacts();
}
uint32_t PhysicsWorld::numContacts() const { return static_cast<uint32_t>(getContacts().size()); }
void PhysicsWorld::clearContacts() { impl_->clearContacts(); }

std::shared_ptr<const PhysicsMaterial> PhysicsWorld::defaultMaterial() const { return impl_->defaultMaterial(); }
std::shared_ptr<const PhysicsMaterial> PhysicsWorld::materialForDesc(const Physics::PhysicsMaterialDesc& desc) {
  return impl_->materialForDesc(desc);
}
uint32_t PhysicsWorld::numCachedMaterials() const { return impl_->numCachedMaterials(); }

// A bad actor handle throws, but a geometry the actor cannot take, or one attachShape refuses,
// returns an empty PhysicsShape. Callers have to check the result.
PhysicsShape PhysicsWorld::createExclusiveShape(RigidActor& actor, const PhysicsGeometry& geometry,
                                                const Physics::PhysicsMaterialDesc& material) {
  ActorRecord& r = actorOf(actor, *impl_, "PhysicsWorld::createExclusiveShape");
  // The material is requested before the geometry is checked, so a call that ends with an empty
  // shape may still have added a material to the cache.
  std::shared_ptr<const PhysicsMaterial> mat = impl_->materialForDesc(material);
  // Planes, triangle meshes and height fields only go on static actors.
  const bool static_only = geometry.type == GeometryType::PLANE || geometry.type == GeometryType::TRIANGLE_MESH ||
                           geometry.type == GeometryType::HEIGHT_FIELD;
  if (static_only && r.type != ActorType::RIGID_STATIC) return {};
  if (!impl_->attachShape(r, geometry, std::move(mat), PhysicsPose{}, Detail::kDefaultContactOffset,
                          Detail::kDefaultRestOffset))
    return {};
  // The handle refers to the shape by its index in the record, and the new shape is the last one:
  // on an actor that already had two shapes it gets index 2.
  return PhysicsShape(actor.recordPtr(), static_cast<uint32_t>(r.shapes.size() - 1));
}

// ---- ground registry ----------------------------------------------------

void PhysicsWorld::registerGroundActor(const RigidActor& actor) {
  if (!actor) return;
  // The key is the record's address, which is also what isGroundActor and the ground_only force
  // queries look up. Different handles to the same actor therefore mean the same entry.
  impl_->groundActors().emplace(actor.record(), actor.recordPtr());
}
void PhysicsWorld::unregisterGroundActor(const RigidActor& actor) {
  if (!actor) return;
  // Erasing an actor that was not registered does nothing. The actor itself stays in the world;
  // only its ground status ends.
  impl_->groundActors().erase(actor.record());
}
bool PhysicsWorld::isGroundActor(const RigidActor& actor) const { return impl_->isGround(actor.record()); }
void PhysicsWorld::clearGroundActors() { impl_->groundActors().clear(); }
uint32_t PhysicsWorld::numGroundActors() const {
  return static_cast<uint32_t>(impl_->numGroundActors());
}

// ---- simple colliders ---------------------------------------------------

void PhysicsWorld::addDefaultGround() {
  // The plane's normal is its shape's local X, turned onto the up axis.
  const glm::quat x_to_up = upAxis() == UpAxis::Z ? glm::angleAxis(-glm::half_pi<float>(), glm::vec3(0, 1, 0))
                                                   : glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1));
  // With Z up, -90 degrees about Y takes (1, 0, 0) to (0, 0, 1); with Y up, +90 degrees about Z
  // takes it to (0, 1, 0). The turn goes into the shape's local pose, and the actor keeps the
  // identity pose.
  RigidStatic ground(impl_->createRigidActor(ActorType::RIGID_STATIC, PhysicsPose{}));
  impl_->attachShape(*ground.record(), PhysicsGeometry::plane(), impl_->defaultMaterial(), {glm::vec3(0.0f), x_to_up},
                     Detail::kDefaultContactOffset, Detail::kDefaultRestOffset);
  impl_->addActor(*ground.record());
  // Without this registration, ground_only force queries would leave out contacts with the plane.
  registerGroundActor(ground);
}

void PhysicsWorld::addBox(float x, float y, float z) {
  // Half extents of 0.5 make a cube with sides of 1, so its volume and, at density 1, its mass are
  // both 1. A non-finite coordinate throws from createDynamicBox.
  createDynamicBox(glm::vec3(0.5f), glm::vec3(x, y, z), glm::quat(1, 0, 0, 0), 1.0f);
}

namespace {

// One dynamic actor with one shape of the default material, mass from density.
RigidDynamic createSimpleDynamic(BulletWorld& world, const PhysicsGeometry& geometry, const glm::vec3& position,
                                 const glm::quat& rotation, float density, const char* operation) {
  // Pose and density are checked before the actor exists, so these failures need no cleanup.
  requirePose(position, rotation, operation);
  Physics::requireDensity(density, operation);
  RigidDynamic body(world.createRigidActor(ActorType::RIGID_DYNAMIC, {position, glm::normalize(rotation)}));
  if (!world.attachShape(*body.record(), geometry, world.defaultMaterial(), PhysicsPose{}, Detail::kDefaultContactOffset,
                         Detail::kDefaultRestOffset)) {
    // The actor was already created by the world, so it has to be released before the throw;
    // otherwise a failed call would leave a shapeless actor behind.
    world.releaseActor(*body.record());
    throw std::invalid_argument(fmt::format("{}: sizes must be positive and finite", operation));
  }
  // Mass is computed from the record's shapes, so this must follow attachShape. It precedes
  // addActor so that the body enters the world with its mass already set.
  world.applyMassProperties(*body.record(), Detail::computeMassProperties(body.record()->shapes, density));
  world.addActor(*body.record());
  return body;
}

}  // namespace

RigidDynamic PhysicsWorld::createDynamicBox(const glm::vec3& half_extents, const glm::vec3& position,
                                            const glm::quat& rotation, float density) {
  return createSimpleDynamic(*impl_, PhysicsGeometry::box(half_extents), position, rotation, density,
                             "PhysicsWorld::createDynamicBox");
}

RigidDynamic PhysicsWorld::createDynamicSphere(float radius, const glm::vec3& position, const glm::quat& rotation,
                                               float density) {
  return createSimpleDynamic(*impl_, PhysicsGeometry::sphere(radius), position, rotation, density,
                             "PhysicsWorld::createDynamicSphere");
}

RigidStatic PhysicsWorld::createStaticBox(const glm::vec3& half_extents, const glm::vec3& position,
                                          const glm::quat& rotation, bool register_as_ground) {
  // Unlike the dynamic creators, a bad pose gives an empty handle here and no exception, so
  // callers should test the result.
  if (!isFinite(position) || !isFinite(rotation) || glm::length(rotation) < 1e-6f) return {};
  RigidStatic box(impl_->createRigidActor(ActorType::RIGID_STATIC, {position, glm::normalize(rotation)}));
  // An invalid size leaves the box without shape.
  impl_->attachShape(*box.record(), PhysicsGeometry::box(half_extents), impl_->defaultMaterial(), PhysicsPose{}, 0.02f,
                     0.0f);
  // The result of attachShape is not checked, so the actor is added, and registered as ground if
  // asked, even when it has no shape.
  impl_->addActor(*box.record());
  if (register_as_ground) registerGroundActor(box);
  return box;
}

void PhysicsWorld::removeStaticActor(RigidStatic& actor) {
  ActorRecord* r = actor.record();
  // One message covers four cases: a null handle, another world, an actor not currently in the
  // world, and an actor that is not static.
  if (!r || r->world != impl_.get() || !r->in_world || r->type != ActorType::RIGID_STATIC)
    throw std::invalid_argument("static actor belongs to a different world");
  // The registry is keyed by the record's address, so the entry is taken out while the record is
  // still intact, before releaseActor.
  unregisterGroundActor(actor);
  impl_->releaseActor(*r);
}

// ---- contact forces -------------------------------------------------------

std::vector<float> PhysicsWorld::getRigidContactForceFlat(const RigidDynamic& body, bool ground_only) const {
  std::vector<float> force(3, 0.0f);
  const std::vector<ContactPoint>& contacts = getContacts();
  const float dt = impl_->lastStepDt();
  // Writing the test as !(dt > 0) also catches NaN. Zeros are returned here, which keeps the
  // division below from producing infinities when there is no valid step length.
  if (contacts.empty() || !(dt > 0.0f)) return force;
  const ActorRecord* self = body.record();
  glm::vec3 sum(0.0f);
  for (const ContactPoint& c : contacts) {
    const bool first = c.actor0.record() == self;
    const bool second = c.actor1.record() == self;
    if (!first && !second) continue;
    // Dividing the impulse by the step length gives the mean force over the step: 0.5 N s over
    // 0.01 s is 50 N.
    const glm::vec3 f = c.impulse / dt;
    // The impulse counts as acting on actor0, so it is added when the body is first and subtracted
    // when it is second. With ground_only, the actor on the other side must be registered as
    // ground.
    if (first && (!ground_only || impl_->isGround(c.actor1.record()))) sum += f;
    if (second && (!ground_only || impl_->isGround(c.actor0.record()))) sum -= f;
  }
  force = {sum.x, sum.y, sum.z};
  return force;
}

std::vector<float> PhysicsWorld::getContactForcesFlat(const std::vector<RigidActor>& links, bool ground_only) const {
  // Three floats per link, in the order of links: the link at index 1 owns elements 3 to 5. Links
  // without contacts keep their zeros.
  std::vector<float> forces(3 * links.size(), 0.0f);
  const std::vector<ContactPoint>& contacts = getContacts();
  const float dt = impl_->lastStepDt();
  if (links.empty() || contacts.empty() || !(dt > 0.0f)) return forces;
  std::unordered_map<const ActorRecord*, size_t> index;
  index.reserve(links.size());
  // The map finds a link in constant time on average, instead of searching all links for each
  // contact. Null links are skipped but keep their zero triple. emplace keeps the first index of a
  // repeated link, so for {a, null, a} only elements 0 to 2 receive forces.
  for (size_t i = 0; i < links.size(); ++i)
    if (links[i]) index.emplace(links[i].record(), i);
  const auto add = [&](size_t i, const glm::vec3& f) {
    forces[3 * i] += f.x;
    forces[3 * i + 1] += f.y;
    forces[3 * i + 2] += f.z;
  };
  for (const ContactPoint& c : contacts) {
    const glm::vec3 f = c.impulse / dt;
    // The two sides are tested independently, so a contact between two listed links adds f to one
    // and -f to the other. With ground_only, each side counts only if its opposite is ground.
    if (auto it = index.find(c.actor0.record()); it != index.end() && (!ground_only || impl_->isGround(c.actor1.record())))
      add(it->second, f);
    if (auto it = index.find(c.actor1.record()); it != index.end() && (!ground_only || impl_->isGround(c.actor0.record())))
      add(it->second, -f);
  }
  return forces;
}

std::vector<float> PhysicsWorld::getContactForcesFlat(const Articulation& articulation, bool ground_only) const {
  return getContactForcesFlat(articulation.links, ground_only);
}

SimulationStatistics PhysicsWorld::getSimulationStatistics() const {
  SimulationStatistics stats;
  const btCollisionDispatcher& dispatcher = std::as_const(*impl_).dispatcher();
  const int n = dispatcher.getNumManifolds();
  // Reads the dispatcher's manifolds directly, not the list from getContacts(). A manifold can
  // exist without points, and then it is not counted as a pair: manifolds with 4, 0 and 1 points
  // give 2 pairs and 5 contacts.
  for (int m = 0; m < n; ++m) {
    const int points = dispatcher.getManifoldByIndexInternal(m)->getNumContacts();
    stats.nbDiscreteContactPairsTotal += points > 0;
    stats.rigidContactCount += static_cast<uint32_t>(points);
  }
  return stats;
}

// ---- listeners ------------------------------------------------------------

void PhysicsWorld::addListener(PhysicsWorldListener* listener) {
  // Null and already listed pointers are ignored, so a listener gets onWorldDestroyed once however
  // often it was added. The world does not own it.
  if (listener && std::find(impl_->listeners.begin(), impl_->listeners.end(), listener) == impl_->listeners.end())
    impl_->listeners.push_back(listener);
}
void PhysicsWorld::removeListener(PhysicsWorldListener* listener) {
  auto& l = impl_->listeners;
  // Removing an unknown listener does nothing, and the others keep their order. A listener that
  // dies before the world must be removed first, or the destructor would call through a dangling
  // pointer.
  l.erase(std::remove(l.begin(), l.end(), listener), l.end());
}

}  // namespace HX
