#pragma once
// Internal: the Bullet side of HX::PhysicsWorld. Included by the physics
// world's and the articulations' sources only; it pulls in Bullet.
//
// Every actor is an ActorRecord owned (shared) by the world and by its
// handles. The record owns its Bullet collision object (a btRigidBody for
// rigid actors, a btMultiBodyLinkCollider for links), whose user pointer is
// the record (articulation code must not change it). A record whose `world`
// is null is stale.
//
// Frames: a record's Bullet object sits at the actor pose times
// `body_from_actor` (the centre-of-mass frame of dynamic actors and links;
// for a static actor with one shape the shape's frame). Shapes are posed in
// the actor frame; rebuildCollisionShape composes the child transforms.

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <BulletDynamics/Featherstone/btMultiBody.h>
#include <BulletDynamics/Featherstone/btMultiBodyConstraintSolver.h>
#include <BulletDynamics/Featherstone/btMultiBodyDynamicsWorld.h>
#include <BulletDynamics/Featherstone/btMultiBodyLinkCollider.h>
#include <Eigen/Geometry>

#include "asset/articulation_desc.h"
#include "physics/detail/island_solver.h"
#include "physics/detail/pair_cache.h"
#include "physics/detail/pair_dispatcher.h"
#include "physics/detail/worker_pool.h"
#include "physics/detail/world_phases.h"
#include "physics/live_counts.h"
#include "physics/physics_world.h"

namespace HX {

// A cooked triangle mesh, shared by the shapes that use it.
class TriangleMesh {
 public:
  std::vector<btScalar> vertices;  // x, y, z per vertex
  std::vector<int> indices;        // three per triangle
  std::unique_ptr<btTriangleIndexVertexArray> array;
  std::shared_ptr<btBvhTriangleMeshShape> shape;  // unit scale
};

// Height-field samples in Bullet's layout: nb_rows along local X, nb_columns
// along local Z, sample (row, column) at column · nb_rows + row.
class HeightField {
 public:
  int nb_rows = 0;
  int nb_columns = 0;
  std::vector<int16_t> samples;
  int16_t min_sample = 0;
  int16_t max_sample = 0;
};

}  // namespace HX

namespace HX::Detail {

class BulletWorld;
struct HullPolytope;

// Contact-offset defaults of shapes (PhysX's defaults, Bullet's breaking threshold).
inline constexpr float kDefaultContactOffset = 0.02f;
inline constexpr float kDefaultRestOffset = 0.0f;

// The fastest push-out of a penetrating contact whatever the bodies allow
// (m/s). Bullet resolves a penetration d at erp·d/dt, which grows with the
// step rate: feet started 3.6 cm in the ground at 500 Hz would leave it at
// 3.6 m/s. Bounded, the push-out takes a few steps more and throws nothing.
inline constexpr btScalar kMaxPushOutVelocity = 0.5;

// The fastest push-out (m/s) of the contacts between two collision objects:
// kMaxPushOutVelocity, lowered to the bound of either object's articulation
// (ArmaturedMultiBody::maxPushOutVelocity; other objects have none).
btScalar pushOutLimit(const btCollisionObject& a, const btCollisionObject& b);

// "Bullet 3.24 multibody, double precision": what simulates, for messages.
std::string bulletDescription();

inline btVector3 toBt(const glm::vec3& v) { return btVector3(v.x, v.y, v.z); }
inline glm::vec3 toGlm(const btVector3& v) {
  return glm::vec3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z()));
}
inline btQuaternion toBt(const glm::quat& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline glm::quat toGlm(const btQuaternion& q) {
  return glm::quat(static_cast<float>(q.w()), static_cast<float>(q.x()), static_cast<float>(q.y()),
                   static_cast<float>(q.z()));
}
inline btTransform toBt(const PhysicsPose& p) { return btTransform(toBt(p.rotation), toBt(p.position)); }
inline PhysicsPose toPose(const btTransform& t) { return {toGlm(t.getOrigin()), toGlm(t.getRotation())}; }
inline glm::vec3 fromEigen(const Eigen::Vector3f& v) { return glm::vec3(v.x(), v.y(), v.z()); }
inline glm::quat fromEigen(const Eigen::Quaternionf& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }
// A description's rotation made unit; the identity when it is near zero or
// not finite.
inline glm::quat normalizedOrIdentity(const glm::quat& q) {
  const float n = glm::length(q);
  return n > 1e-12f && std::isfinite(n) ? q / n : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
}

struct ShapeRecord {
  PhysicsGeometry geometry;
  std::shared_ptr<btCollisionShape> collision;  // Bullet shape of the geometry
  btTransform geometry_offset = btTransform::getIdentity();  // shape frame -> Bullet shape frame
  PhysicsPose local_pose;
  std::shared_ptr<const PhysicsMaterial> material;
  float contact_offset = kDefaultContactOffset;
  float rest_offset = kDefaultRestOffset;
  FilterData simulation_filter;
  FilterData query_filter;
};

struct ActorRecord : std::enable_shared_from_this<ActorRecord> {
  BulletWorld* world = nullptr;  // null: released or world destroyed
  ActorType type = ActorType::RIGID_STATIC;
  std::unique_ptr<btCollisionObject> object;
  std::vector<ShapeRecord> shapes;
  // Set when the shapes need one; actors with the same shapes at the same
  // offsets share it (it is read only during a step), so a thousand copies
  // of one robot keep one set of compounds in cache.
  std::shared_ptr<btCompoundShape> compound;
  // Set instead when the only shape is a capsule turned onto one of the
  // body's axes: that capsule about the body axis (no compound needed).
  std::shared_ptr<btCollisionShape> aligned_capsule;
  PhysicsPose body_from_actor;
  bool in_world = false;
  bool kinematic = false;
  bool forget_contacts = false;  // BulletWorld::forgetContacts was called since the last step
  size_t slot = 0;  // index in BulletWorld::actors_
  uint64_t serial = 0;  // creation order within the world (slots are reused)
  // Rigid dynamics with PhysicsConfig::enable_body_accelerations: velocity
  // change over the last step divided by its length (m/s², rad/s²).
  btVector3 linear_acceleration{0, 0, 0}, angular_acceleration{0, 0, 0};
  // Gives the object `shape`; a link of one of the engine's multibodies
  // also records the shape's reach (shapeReach) with its multibody
  // (ArmaturedMultiBody::colliderReach), so that a step's solve reads its
  // links' reach without a call into each shape.
  void setShape(btCollisionShape* shape);

  btRigidBody* rigidBody() const { return btRigidBody::upcast(object.get()); }
  btMultiBodyLinkCollider* linkCollider() const { return btMultiBodyLinkCollider::upcast(object.get()); }

  Physics::Detail::LiveToken<Physics::Detail::LiveKind::ACTOR_RECORD> live;
  bool usesCompound() const { return object && object->getCollisionShape() == compound.get() && compound; }
  // The shape a contact point of this object refers to (child index for a
  // compound, else the single shape); null without shapes.
  const ShapeRecord* shapeForContact(int index) const {
    if (shapes.empty()) return nullptr;
    if (usesCompound()) return index >= 0 && static_cast<size_t>(index) < shapes.size() ? &shapes[index] : &shapes[0];
    return &shapes[0];
  }
  uint32_t filterAttributes() const;
  FilterData filterData() const { return shapes.empty() ? FilterData{} : shapes[0].simulation_filter; }
  PhysicsPose globalPose() const;
};

// Mass properties in the actor frame: the centre-of-mass frame with
// principal axes, and the principal moments.
struct MassProperties {
  float mass = 1.0f;
  PhysicsPose cmass_local_pose;
  glm::vec3 inertia{1.0f};
};

// Mass properties of the shapes at a uniform density (mass 1 and unit
// inertia when the shapes have no volume).
MassProperties computeMassProperties(const std::vector<ShapeRecord>& shapes, float density);

// The Bullet shape of a geometry and the offset from the shape frame to the
// Bullet shape's frame; null for an invalid geometry.
std::shared_ptr<btCollisionShape> makeCollisionShape(const PhysicsGeometry& geometry, btTransform& geometry_offset);

// Cooks convex parts into hulls: validates the list, the options and every
// part (std::invalid_argument with the part's index), then builds each hull
// (std::runtime_error for a hull that cannot be built, or one outside the
// GPU limits when asked for them). Nothing is kept when it throws.
std::vector<std::shared_ptr<const ConvexMesh>> cookConvexParts(const std::vector<Physics::ConvexMeshPart>& parts,
                                                               const Physics::ConvexCookingOptions& options);
// Whether the body a description geometry goes on can move: a dynamic rigid
// body or an articulation link on a joint (or a free base) moves; a static
// rigid body, a fixed base's root and the links welded to it do not.
enum class BodyMotion { MOVING, STILL };

// The shape of one description geometry in its body frame: spheres (posed,
// not oriented), boxes, capsules along local X (cylinders become capsules;
// from-to segments and MJCF z-axis capsules turned onto +X) and convex
// meshes through the world's cache (cooking errors propagate). A mesh marked
// concave is, on a body that does not move, the mesh's own triangles
// (cooked once per mesh through the world's triangle-mesh cache), and its
// convex hull on one that moves. False for a type without a shape. Serves
// rigid bodies and articulation links alike. Throws std::invalid_argument
// "position is not finite (<x y z>)" and, for shapes larger or farther
// from their body than the world holds, the bound's message (callers name
// the geom and body: geomOf, rethrowWithContext).
bool collisionGeometryOf(PhysicsWorld& world, const Asset::CollisionGeomDesc& geom, BodyMotion motion,
                         PhysicsGeometry& geometry, PhysicsPose& pose);
// How messages name geom `index` of a body: "collision geom '<name>'", or
// "collision geom <index>" when it has no name.
std::string geomOf(const Asset::CollisionGeomDesc& geom, size_t index);
// Writes one warning (once per world) that `owner`'s moving `bodies` (their
// names, quoted and joined) collide with their concave meshes' convex hulls.
void warnConcaveOnMovingBodies(BulletWorld& world, const std::string& owner, const std::string& bodies);
// Contact offset (m) of a description geometry's shape: its margin when it
// has one (>= 0), else `contact_offset`; at least 0.1 mm above `rest_offset`.
float collisionContactOffset(const Asset::CollisionGeomDesc& geom, float contact_offset, float rest_offset);

// Throws std::invalid_argument "triangle collision mesh requires vertices
// and triangle indices" for a null mesh, fewer than three vertices, no
// indices, or an index count that is not a multiple of three.
void requireTriangleMeshData(const Scene::MeshData* mesh);
// The world's cooked triangle mesh of `mesh` for the cooking parameters,
// cooked on first use and cached for the world's life. Throws what
// requireTriangleMeshData throws and, when cooking (a cache hit skips these
// checks), std::invalid_argument "triangle collision vertices must be
// finite" and "triangle collision index out of range", and
// std::runtime_error when no triangle is left to cook.
std::shared_ptr<const TriangleMesh> cachedTriangleMesh(BulletWorld& world, std::shared_ptr<const Scene::MeshData> mesh,
                                                       bool gpu_compatible, uint32_t num_prims_per_leaf,
                                                       float weld_tolerance);

// The collision hull of points (their convex hull, unit scale, Bullet's
// default margin); null when they span no volume. Large hulls find support
// points by climbing the hull's edges rather than scanning every vertex.
// The shape carries `surface`, the true surface its contacts are clipped on
// (the hull the shape rounds by its margin; the points' own hull when
// null), as its user pointer (see HullContactAlgorithm).
std::shared_ptr<btConvexHullShape> makeHullShape(const btVector3* points, int count,
                                                 const HullPolytope* surface = nullptr);

// A part's rotation normalised (refused when near zero or non-finite).
glm::quat convexPartRotation(const Physics::ConvexMeshPart& part, size_t index);

class BulletWorld {
 public:
  BulletWorld(PhysicsWorld& owner, const PhysicsConfig& config);
  ~BulletWorld();

  PhysicsWorld& owner() { return owner_; }
  btMultiBodyDynamicsWorld& dynamicsWorld() { return *world_; }
  const btMultiBodyDynamicsWorld& dynamicsWorld() const { return *world_; }
  btCollisionDispatcher& dispatcher() { return *dispatcher_; }
  const btCollisionDispatcher& dispatcher() const { return *dispatcher_; }
  const PhysicsConfig& config() const { return config_; }
  SimulationFilterShader filterShader() const { return shader_; }
  bool reportsContacts() const { return config_.enable_contact_reports; }

  // ---- actors --------------------------------------------------------
  // A new rigid actor at the pose, not yet in the world.
  std::shared_ptr<ActorRecord> createRigidActor(ActorType type, const PhysicsPose& pose);
  // A new link actor for link `link` of `body` (-1: the base), not yet in
  // the world. The caller sets the link's collider pointer
  // (btMultiBody::setBaseCollider / getLink(i).m_collider) and adds it with
  // addActor once its shapes and body_from_actor are set.
  std::shared_ptr<ActorRecord> createLinkActor(btMultiBody* body, int link);
  // A link actor of a static articulation (a fixed base without DOFs, which
  // only teleports move): its object is a static rigid body, which the broad
  // phase, the islands and the solver treat as any static body, so such a
  // robot costs a step what the same shapes as a static rigid actor cost.
  // No multibody holds it as a collider: its articulation places it.
  std::shared_ptr<ActorRecord> createStaticLinkActor();
  void addActor(ActorRecord& actor);
  // Removes the actor from the world, destroys its Bullet object and makes
  // its handles stale. Links: the caller clears the multibody's collider
  // pointer first.
  void releaseActor(ActorRecord& actor);
  // Sets body_from_actor keeping the actor pose, and rebuilds the shape.
  void setBodyFromActor(ActorRecord& actor, const PhysicsPose& body_from_actor);
  void rebuildCollisionShape(ActorRecord& actor);
  // Appends a shape (geometry, material, pose in the actor frame, offsets)
  // and, with `rebuild`, rebuilds the actor's collision shape. Returns null
  // and changes nothing for an invalid geometry.
  ShapeRecord* attachShape(ActorRecord& actor, const PhysicsGeometry& geometry,
                           std::shared_ptr<const PhysicsMaterial> material, const PhysicsPose& local_pose,
                           float contact_offset, float rest_offset, bool rebuild = true);
  // Writes the group's filter data to every shape of the actor (group 0
  // writes nothing) and refilters its pairs.
  void writeCollisionGroup(ActorRecord& actor, uint32_t group);
  // Re-runs pair filtering for the actor after its filter data changed.
  void refilter(ActorRecord& actor);
  // The actor's pairs lose their collision algorithms and manifolds at the
  // start of the next step, which then finds its contacts anew as for a
  // new actor: no point, warm-start impulse or friction anchor of the steps
  // before is kept. After its state was written (a teleport). The last
  // step's contact points stay readable until then. One pass over the
  // pairs and the actors in that step, however many actors were marked.
  // May run on several threads at once for different actors (the batched
  // applies' ranges of robots).
  void forgetContacts(ActorRecord& actor) {
    if (actor.forget_contacts) return;
    actor.forget_contacts = true;
    forgetting_.store(true, std::memory_order_relaxed);
  }
  // Sets mass properties of a rigid dynamic actor (keeps the actor pose).
  void applyMassProperties(ActorRecord& actor, const MassProperties& props);
  uint32_t numRigidDynamics() const { return num_dynamics_; }
  // Every live actor, in no particular order (see ActorRecord::serial).
  const std::vector<std::shared_ptr<ActorRecord>>& actors() const { return actors_; }
  // The serial the next actor gets: unchanged means no collision object was
  // created since it was read.
  uint64_t nextSerial() const { return next_serial_; }

  // ---- stepping and contacts -----------------------------------------
  void step(float step_dt);
  float lastStepDt() const { return last_step_dt_; }
  // The last step's contact points of reported pairs. They are collected
  // from the manifolds when first asked for after the step, so that a step
  // whose contacts nobody reads pays nothing for them, or before anything
  // would change what they read: a manifold's release or emptying (actors
  // leaving, pairs refiltered, shapes rebuilt; see collectContacts) and an
  // actor's filter data or kinematic flag.
  std::vector<ContactPoint>& contacts() {
    collectContacts();
    return contacts_;
  }
  const std::vector<ContactPoint>& contacts() const {
    collectContacts();
    return contacts_;
  }
  void clearContacts() {
    contacts_pending_ = false;
    contacts_.clear();
  }
  // Collects the last step's points if that has not been done; callers that
  // change an actor's filter data or kinematic flag call it first.
  void collectContacts() const {
    if (!contacts_pending_) return;
    contacts_pending_ = false;
    harvestContacts();
  }
  // Appends the contact points of the current manifolds of reported pairs to
  // the contact list (collectContacts does, once per step).
  void harvestContacts() const;
  // Sets each contact point's friction and restitution from the two shapes'
  // materials (static friction while sticking, dynamic while sliding), and
  // bounds the push-out of penetrating points (kMaxPushOutVelocity and the
  // two objects' max_depenetration_velocity) through their error reduction.
  // Every manifold of the dispatcher, on the workers; or those of
  // [begin, end), on the calling thread.
  void applyContactMaterials(const btContactSolverInfo& info);
  void applyContactMaterials(size_t begin, size_t end, const btContactSolverInfo& info) const;

  // ---- materials -----------------------------------------------------
  struct MaterialKey {
    int32_t static_friction, dynamic_friction, restitution;
    friend bool operator==(const MaterialKey&, const MaterialKey&) = default;
  };
  struct MaterialKeyHash {
    size_t operator()(const MaterialKey& k) const noexcept;
  };
  std::shared_ptr<const PhysicsMaterial> defaultMaterial() const { return default_material_; }
  std::shared_ptr<const PhysicsMaterial> materialForDesc(const Physics::PhysicsMaterialDesc& desc);
  uint32_t numCachedMaterials() const { return static_cast<uint32_t>(material_cache_.size()); }

  // ---- ground --------------------------------------------------------
  std::unordered_map<const ActorRecord*, std::shared_ptr<const ActorRecord>>& groundActors() { return ground_; }
  size_t numGroundActors() const { return ground_.size(); }
  bool isGround(const ActorRecord* actor) const { return actor && ground_.count(actor) != 0; }

  // ---- caches --------------------------------------------------------
  struct CachedConvexMesh {
    std::shared_ptr<const Scene::MeshData> mesh;
    Physics::ConvexCookingOptions options;
    std::shared_ptr<const ConvexMesh> convex;
  };
  struct CachedTriangleMesh {
    std::shared_ptr<const Scene::MeshData> mesh;
    bool gpu_compatible = false;
    uint32_t prims_per_leaf = 0;
    float weld_tolerance = 0.0f;
    std::shared_ptr<const TriangleMesh> triangle_mesh;
  };
  std::vector<std::shared_ptr<const ConvexMesh>> convex_meshes;  // every hull cooked by the world
  std::vector<CachedConvexMesh> convex_mesh_cache;
  std::vector<CachedTriangleMesh> triangle_mesh_cache;
  std::vector<std::shared_ptr<const HeightField>> height_fields;

  // ---- listeners -----------------------------------------------------
  std::vector<PhysicsWorldListener*> listeners;

  // ---- settings without effect ------------------------------------------
  // Writes "Warning: <field> = <value> has no effect on this engine (...)"
  // to standard error, once per field and world.
  void warnInert(std::string_view field, std::string_view value);
  // Writes "Warning: <message>" to standard error, once per message and world.
  void warnOnce(const std::string& message);
  // The same, every time.
  void warn(const std::string& message);

  // ---- continuous collision detection ------------------------------------
  // Multibodies whose base is swept each step (ArticulationConfig::enable_ccd):
  // a base that moves farther than the sphere inscribed in its shape in one
  // step stops where that sphere first touches something it collides with.
  void addCcdBody(btMultiBody* body);
  void removeCcdBody(btMultiBody* body);

  // ---- articulations ------------------------------------------------------
  // An articulation's action (its after-step update), which touches its own
  // multibody and records alone: added to the world and kept as the
  // multibody's user pointer, so that a step can run it in the multibody's
  // island task (IslandSolver::AfterSolve).
  void addArticulationAction(btMultiBody& body, MultiBodyOwner& owner);
  void removeArticulationAction(btMultiBody& body, btActionInterface& action);
  // Called by an owner's after-step update, on any worker, when the step
  // left its state blown up: after the step the world asks every owner to
  // freeze (MultiBodyOwner::freezeIfBlownUp).
  void noteBlownUp() { blown_up_.store(true, std::memory_order_relaxed); }
  // Takes a collider out of the broad phase (its pairs and their manifolds
  // go, no new pair finds it), or puts it back with the bounds of its
  // current pose; both between steps. Nothing happens to a collider
  // already out, or already in.
  void leaveBroadphase(btCollisionObject& object);
  void rejoinBroadphase(btCollisionObject& object);

  // ---- threads -----------------------------------------------------------
  // The constraint phase of every step (cpu_dispatcher_threads workers).
  IslandSolver& islandSolver() { return *island_solver_; }
  // Bounds updates and actions (cpu_dispatcher_threads workers).
  WorldPhases& phases() { return *phases_; }
  // The worker threads themselves, for work between steps that splits into
  // independent parts (the batched state's per-robot fetches and applies).
  WorkerPool& workers() { return *workers_; }
  // Whether a kinematic rigid body is in the world (their islands share it).
  bool hasKinematicBodies() const;

  float dt = 1.0f / 60.0f;  // time step of the next step

 private:
  class DynamicsWorld;
  struct PairFilter : btOverlapFilterCallback {
    SimulationFilterShader shader = nullptr;
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;
  };
  Physics::Detail::LiveToken<Physics::Detail::LiveKind::WORLD> live_;
  PhysicsWorld& owner_;
  PhysicsConfig config_;
  SimulationFilterShader shader_ = nullptr;
  std::unique_ptr<btDefaultCollisionConfiguration> collision_config_;
  std::unique_ptr<WorkerPool> workers_;  // before everything that uses them
  std::unique_ptr<PairDispatcher> dispatcher_;
  std::unique_ptr<PairCache> pair_cache_;  // the broad phase's, which does not own it
  std::unique_ptr<btDbvtBroadphase> broadphase_;
  std::unique_ptr<btMultiBodyConstraintSolver> solver_;
  std::unique_ptr<IslandSolver> island_solver_;
  std::unique_ptr<WorldPhases> phases_;
  std::unique_ptr<btMultiBodyDynamicsWorld> world_;  // a DynamicsWorld
  PairFilter pair_filter_;
  std::shared_ptr<btCollisionShape> empty_shape_;

  std::vector<std::shared_ptr<ActorRecord>> actors_;
  // Whether forgetContacts marked an actor since the last step, whose
  // pairs the next step cleans (cleanForgottenPairs).
  std::atomic<bool> forgetting_{false};
  void cleanForgottenPairs();
  uint32_t num_dynamics_ = 0;
  uint64_t next_serial_ = 0;
  // The list is filled lazily (contacts()), hence mutable.
  mutable std::vector<ContactPoint> contacts_;
  mutable std::vector<size_t> contact_offsets_;  // per manifold and one past: its first point in contacts_
  mutable bool contacts_pending_ = false;        // the last step's points are still to be collected
  float last_step_dt_ = 0.0f;
  std::shared_ptr<const PhysicsMaterial> default_material_;
  std::unordered_map<MaterialKey, std::shared_ptr<const PhysicsMaterial>, MaterialKeyHash> material_cache_;
  std::unordered_map<const ActorRecord*, std::shared_ptr<const ActorRecord>> ground_;
  // Compounds by their children (shape and offset, as bytes); an entry
  // lives while an actor holds its compound, and the actor holds the child
  // shapes the key names, so a key's addresses stay those of live shapes.
  std::unordered_map<std::string, std::weak_ptr<btCompoundShape>> compounds_;
  std::shared_ptr<btCompoundShape> sharedCompound(const std::vector<ShapeRecord>& shapes,
                                                  const btTransform& actor_from_body);
  std::unordered_set<std::string> warned_;
  // A swept multibody's user index is its place in ccd_bodies_ (-1: none).
  // Each on a cache line of its own: the island tasks of neighbouring
  // robots, on different threads, write their entries (noteCcdMotion).
  struct alignas(kCacheLine) CcdBody {
    btMultiBody* body = nullptr;
    btVector3 start{0, 0, 0};  // base centre of mass before the step's integration
    bool sweep = false;        // noteCcdMotion found it moved far enough to be swept
    // The sphere the base carries in a sweep, of the base collider's shape
    // `shape` (null: to be measured, as after rebuildCollisionShape): its
    // radius (m) and centre in the collider's frame.
    const btCollisionShape* shape = nullptr;
    btScalar radius = 0;
    btVector3 centre{0, 0, 0};
  };
  std::vector<CcdBody> ccd_bodies_;
  btAlignedObjectArray<btQuaternion> ccd_scratch_rotations_;
  btAlignedObjectArray<btVector3> ccd_scratch_origins_;
  void recordCcdStarts();
  // Whether c's base moved from c.start farther than the radius of the
  // sphere it carries in a sweep (inscribed in its shape's tight bounds),
  // measuring that sphere first when the base's shape is new.
  static bool sweepDue(CcdBody& c);
  // In an island's task, after the multibody of ccd_bodies_[slot] moved
  // from base position `start`: records the start and whether its base
  // moved far enough to be swept (then true).
  bool noteCcdMotion(int slot, const btVector3& start);
  // Sweeps every multibody that moved far enough since recordCcdStarts;
  // `noted`: only those noteCcdMotion found, each of whose actions then runs
  // after its sweep.
  void sweepCcdBodies(bool noted);
  int articulation_actions_ = 0;  // actions added by addArticulationAction
  uint64_t steps_taken_ = 0;  // steps begun, the one under way included
  // Some owner's state blew up in the step under way (noteBlownUp).
  std::atomic<bool> blown_up_{false};
  // Owners frozen after a step blew them up, in the order they were frozen.
  std::vector<MultiBodyOwner*> frozen_;
  // After a step: every owner the step blew up is frozen; before one, every
  // frozen owner whose state was written finite thaws.
  void freezeBlownUp();
  void thawWritten();
  // The contact-material pass of one manifold.
  void applyContactMaterials(btPersistentManifold& manifold, const btContactSolverInfo& info) const;
};

}  // namespace HX::Detail
