#pragma once
// HX::PhysicsWorld: the engine's simulated world of rigid bodies, static
// colliders and (built by HX::Articulation) articulations.
//
// The world owns everything it creates: actors and their shapes, cached
// materials, cooked convex and triangle meshes, height fields, and the
// contact points of the last step. It hands out handles (rigid_actor.h) that
// go stale, never dangle, when an actor is released or the world destroyed.
// Several worlds may exist at once; each is used from one thread, never
// during its own step.
//
// Units: metres, kilograms, seconds; densities kg/m³. Vectors are world
// space unless named local. Quaternions are glm (x, y, z, w storage).
//
// Runs on Bullet (btMultiBodyDynamicsWorld, double precision); see
// physics_config.h for the settings that have no effect there.
//
// Threads: cpu_dispatcher_threads workers (the calling thread among them;
// 0 or 1: the calling thread alone; at most 1 024) share the forward
// dynamics and the integration of the articulations, the narrow phase of
// pairs of convex shapes (or compounds of them) already in contact, and the
// contact solve of the simulation islands (bodies and articulations that
// touch nothing in common). The broad phase, new pairs, rigid-body
// integration, CCD and contact reports stay on the calling thread; every
// result is in place when step() returns, and no result depends on the
// number of workers.

#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "physics/collision_material_override.h"
#include "physics/contact_point.h"
#include "physics/convex_cooking.h"
#include "physics/physics_config.h"
#include "physics/physics_material.h"
#include "physics/rigid_actor.h"
#include "scene/mesh_data.h"

namespace HX::Asset {
struct ArticulationDesc;
}

namespace HX {

namespace Detail {
class BulletWorld;
}
class Articulation;

// Counters of the last step, in the layout of the PhysX statistics the
// Python API reports. The GPU fields stay 0 on this CPU world.
struct SimulationStatistics {
  uint32_t nbDiscreteContactPairsTotal = 0;  // touching shape pairs
  uint32_t rigidContactCount = 0;  // contact points of those pairs
  uint32_t rigidPatchCount = 0;
  uint32_t foundLostPairs = 0;
  uint32_t collisionStackSize = 0;
  uint64_t gpuMemHeap = 0;
};

// Something that lives in a world and must let go of it first when the world
// is destroyed (articulations). onWorldDestroyed runs at the start of the
// world's destructor, while everything is still intact; afterwards the
// listener must not touch the world.
class PhysicsWorldListener {
 public:
  virtual void onWorldDestroyed(PhysicsWorld& world) = 0;
  // At the start of every step, before anything moves. Runs on the world's
  // worker threads, the listeners' calls side by side: a listener's touches
  // only what it owns.
  virtual void beforeStep() {}

 protected:
  ~PhysicsWorldListener() = default;
};

class PhysicsWorld {
 public:
  // Prints "Physics world ready (Bullet 3.24 multibody, double precision,
  // <n> worker threads)" on standard output (after a line saying the world
  // simulates on the CPU when enable_gpu asked for the GPU), then one
  // warning per setting without effect on standard error. Throws
  // std::invalid_argument for an invalid configuration.
  explicit PhysicsWorld(PhysicsConfig config);
  ~PhysicsWorld();
  PhysicsWorld(const PhysicsWorld&) = delete;
  PhysicsWorld& operator=(const PhysicsWorld&) = delete;

  // ---- time and stepping ---------------------------------------------
  // Used by the next step. std::invalid_argument "dt must be positive and at
  // most 1 s, got <dt>" (nothing changes) for zero, negative, non-finite or
  // longer steps (Physics::kMaxTimestep).
  void setDt(float dt);
  float dt() const;
  // Clears the contact list, advances the world by dt and collects the
  // contact points of the step. dt is always positive and at most 1 s: the
  // configuration and setDt refuse any other.
  void step();
  // The time step the last step used (0 before the first step); contact
  // forces divide by it.
  float lastStepDt() const;

  const PhysicsConfig& config() const;
  UpAxis upAxis() const;
  glm::vec3 gravity() const;
  // Always false: environment IDs belong to a GPU broad phase.
  bool canUseGpuEnvironmentFiltering() const;
  // Always null: the world runs on the CPU (GPU cooking options follow it).
  const void* cudaContextManager() const { return nullptr; }
  // The filter shader the world installed.
  SimulationFilterShader filterShader() const;
  uint32_t numBodyActors() const;  // rigid dynamic actors in the world (no articulation links)
  SimulationStatistics getSimulationStatistics() const;

  // ---- contacts ------------------------------------------------------
  const std::vector<ContactPoint>& getContacts() const;
  uint32_t numContacts() const;
  void clearContacts();  // capacity kept

  // ---- materials -----------------------------------------------------
  std::shared_ptr<const PhysicsMaterial> defaultMaterial() const;
  // The default material when every factor is within 1e-6 of the
  // configuration's default_material; otherwise the cached material of the
  // factors rounded to 1e-4 (created on first use, friction combined by
  // MIN). Throws std::invalid_argument for a negative or non-finite factor.
  std::shared_ptr<const PhysicsMaterial> materialForDesc(const Physics::PhysicsMaterialDesc& desc);
  uint32_t numCachedMaterials() const;

  // Attaches a new shape with the cached material to an actor of this world
  // (identity local pose, contact offset 0.02, rest offset 0, no filter
  // data). Returns a null shape for an invalid geometry (non-positive or
  // non-finite sizes, a missing mesh, a plane, triangle mesh or height field
  // on a dynamic actor or link). Throws std::invalid_argument for an actor of
  // another world and std::logic_error for a stale one.
  PhysicsShape createExclusiveShape(RigidActor& actor, const PhysicsGeometry& geometry,
                                    const Physics::PhysicsMaterialDesc& material);

  // ---- ground registry (which actors count as ground for contact forces)
  void registerGroundActor(const RigidActor& actor);    // null ignored, idempotent
  void unregisterGroundActor(const RigidActor& actor);  // null ignored
  bool isGroundActor(const RigidActor& actor) const;    // false for null
  void clearGroundActors();                             // actors stay in the world
  uint32_t numGroundActors() const;

  // ---- simple colliders ----------------------------------------------
  // Infinite plane through the origin, normal +Z in a Z-up world and +Y
  // otherwise, default material, registered as ground. Each call adds one.
  void addDefaultGround();
  // Dynamic unit cube (half extents 0.5) at (x, y, z), density 1.
  void addBox(float x, float y, float z);
  // Dynamic box or sphere with the default material and mass from density.
  // Throws std::invalid_argument for a non-positive or non-finite size or
  // density, or a non-finite pose; nothing is added then.
  RigidDynamic createDynamicBox(const glm::vec3& half_extents, const glm::vec3& position, const glm::quat& rotation,
                                float density);
  RigidDynamic createDynamicSphere(float radius, const glm::vec3& position, const glm::quat& rotation, float density);
  // Static box (default material, contact offset 0.02, rest offset 0).
  // Returns a null handle for a non-finite pose; a box with an invalid size
  // is added without shape.
  RigidStatic createStaticBox(const glm::vec3& half_extents, const glm::vec3& position, const glm::quat& rotation,
                              bool register_as_ground);
  // Unregisters the actor as ground and releases it. Throws
  // std::invalid_argument "static actor belongs to a different world" when
  // it is not a live static actor of this world.
  void removeStaticActor(RigidStatic& actor);

  // ---- convex hulls ----------------------------------------------------
  // One body with one convex shape per part at the part's local pose; mass
  // from density over all parts (dynamic). Contact offset
  // max(contact_offset, rest_offset + 0.0001). Throws std::invalid_argument
  // (in this order: empty list, vertex_limit outside [8, 255], GPU limit
  // above 64, then per part: fewer than four vertices, indices not
  // triangles, an out-of-range index, a non-finite vertex, a near-zero
  // rotation) and std::runtime_error for a hull that cannot be built.
  RigidDynamic createDynamicConvexCompound(const std::vector<Physics::ConvexMeshPart>& parts, const glm::vec3& position,
                                           const glm::quat& rotation, float density,
                                           const Physics::ConvexCookingOptions& cooking,
                                           const Physics::PhysicsMaterialDesc& material, uint32_t collision_group,
                                           float contact_offset, float rest_offset);
  RigidStatic createStaticConvexCompound(const std::vector<Physics::ConvexMeshPart>& parts, const glm::vec3& position,
                                         const glm::quat& rotation, const Physics::ConvexCookingOptions& cooking,
                                         const Physics::PhysicsMaterialDesc& material, uint32_t collision_group,
                                         float contact_offset, float rest_offset, bool register_as_ground);
  // The hull of a mesh object, cooked once per mesh object and options and
  // cached for the world's life (the cache keeps the mesh alive). Throws
  // std::invalid_argument "convex collision mesh is null" and the messages
  // above for part 0.
  std::shared_ptr<const ConvexMesh> getOrCreateConvexMesh(std::shared_ptr<const Scene::MeshData> mesh,
                                                          const Physics::ConvexCookingOptions& options);
  size_t numCachedConvexMeshes() const;

  // ---- bodies from robot descriptions ----------------------------------
  // One body from the collision geometries of one body of the description
  // (body 0, else the lowest body index with geometries, else a sphere of
  // radius 0.1 named "__fallback_sphere"). Spheres, boxes, capsules
  // (cylinders become capsules) and convex meshes (a mesh marked concave is
  // its triangles on a static rigid, its hull on a dynamic one, with one
  // warning); materials by the geometry and the overrides (later wins).
  // Cooking errors and std::invalid_argument "collision geometry '<name>' has
  // a non-finite position (<x y z>)" propagate; nothing is added to the
  // world then.
  RigidDynamic createDynamicRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                  const glm::quat& rotation, float density, uint32_t collision_group,
                                  float contact_offset, float rest_offset,
                                  const std::vector<Physics::CollisionMaterialOverride>& material_overrides = {});
  RigidStatic createStaticRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                const glm::quat& rotation, uint32_t collision_group, float contact_offset,
                                float rest_offset,
                                const std::vector<Physics::CollisionMaterialOverride>& material_overrides = {});
  // Sets one material on every shape; returns the number of shapes.
  uint32_t setRigidCollisionMaterial(RigidDynamic& body, const Physics::PhysicsMaterialDesc& material);
  // Re-applies geometry materials and overrides, pairing shape i with
  // geometry i of the description's source body; returns the shapes set.
  uint32_t setRigidCollisionMaterialOverrides(RigidDynamic& body, const Asset::ArticulationDesc& desc,
                                              const std::vector<Physics::CollisionMaterialOverride>& overrides);

  // ---- terrain ---------------------------------------------------------
  // A static height field of rows × cols heights (row-major: row r, column c
  // at r·cols + c), `horizontal_scale` metres apart, heights along the up
  // axis; with `center` the grid's centre sits at the origin, else sample
  // (0, 0). Throws std::invalid_argument "invalid heightfield dimensions or
  // horizontal_scale" and "heightfield heights must be finite".
  RigidStatic createStaticHeightField(const float* heights, int rows, int cols, float horizontal_scale,
                                      const Physics::PhysicsMaterialDesc& material, UpAxis up_axis, bool center,
                                      bool register_as_ground);
  // A static triangle mesh, cooked once per mesh object, GPU flag, leaf size
  // and weld tolerance (cached for the world's life; a cache hit skips the
  // vertex checks). Throws std::invalid_argument for bad parameters, pose,
  // offsets or mesh, std::runtime_error when cooking fails. The leaf size
  // and GPU flag are validated and keyed on but Bullet's BVH has no
  // equivalent; a positive weld tolerance welds vertices closer than it.
  RigidStatic createStaticTriangleMesh(std::shared_ptr<const Scene::MeshData> mesh, const glm::vec3& position,
                                       const glm::quat& rotation, const Physics::PhysicsMaterialDesc& material,
                                       bool gpu_compatible, float contact_offset, float rest_offset,
                                       bool register_as_ground, uint32_t num_prims_per_leaf, float weld_tolerance);
  uint64_t numCachedTriangleMeshes() const;
  size_t numHeightFields() const;

  // ---- contact forces (impulses of the last step / its time step) ------
  // Net contact force on the body (3 floats); with ground_only only contacts
  // with registered ground actors count. Zeros without contacts.
  std::vector<float> getRigidContactForceFlat(const RigidDynamic& body, bool ground_only) const;
  // 3 floats per actor of `links`, in that order (an actor listed twice
  // counts at its first position); used for articulation links.
  std::vector<float> getContactForcesFlat(const std::vector<RigidActor>& links, bool ground_only) const;
  // The same over an articulation's links (empty for an empty articulation).
  std::vector<float> getContactForcesFlat(const Articulation& articulation, bool ground_only) const;

  // ---- for articulations and the GPU state layer -----------------------
  void addListener(PhysicsWorldListener* listener);
  void removeListener(PhysicsWorldListener* listener);
  Detail::BulletWorld& bullet() { return *impl_; }
  const Detail::BulletWorld& bullet() const { return *impl_; }

 private:
  std::unique_ptr<Detail::BulletWorld> impl_;
};

}  // namespace HX
