#pragma once
// Handles onto the actors and shapes of a physics world.
//
// A world owns its actors; handles are cheap, copyable references that know
// their world. An actor's handles go stale when the actor is released
// (RigidActor::release, PhysicsWorld::removeStaticActor) or its world is
// destroyed: every operation on a stale handle throws std::logic_error naming
// the operation, and never touches freed memory. Two handles compare equal
// when they refer to the same actor, also after it was released. A
// default-constructed handle is null (false in a boolean context); factories
// that cannot make an actor return one.
//
// Frames: poses are actor frames (the frame the actor was created at and its
// shapes are posed in), not centre-of-mass frames, in world space.
// Velocities are those of the centre of mass, in world space.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

#include "physics/collision_filter.h"
#include "physics/physics_material.h"
#include "physics/physics_pose.h"

namespace HX {

class PhysicsWorld;
class ConvexMesh;
class TriangleMesh;
class HeightField;
namespace Detail {
struct ActorRecord;
}

enum class ActorType : int32_t { RIGID_STATIC = 0, RIGID_DYNAMIC = 1, ARTICULATION_LINK = 2 };

enum class GeometryType : int32_t { SPHERE, PLANE, CAPSULE, BOX, CONVEX_MESH, TRIANGLE_MESH, HEIGHT_FIELD, INVALID };

// The geometry of one shape, in the shape's local frame. Capsules and planes
// lie along local X (a capsule's axis; a plane's normal, through the origin).
// Height fields span local X (rows) and Z (columns) with heights along Y.
struct PhysicsGeometry {
  GeometryType type = GeometryType::INVALID;
  float radius = 0.0f;                   // SPHERE, CAPSULE
  float half_height = 0.0f;              // CAPSULE: half the axis length between the cap centres
  glm::vec3 half_extents{0.0f};          // BOX
  glm::vec3 mesh_scale{1.0f};            // CONVEX_MESH, TRIANGLE_MESH (axis-aligned scale)
  bool tight_bounds = false;             // CONVEX_MESH: kept for the API, no effect
  std::shared_ptr<const ConvexMesh> convex_mesh;
  std::shared_ptr<const TriangleMesh> triangle_mesh;
  std::shared_ptr<const HeightField> height_field;
  float height_scale = 1.0f;             // HEIGHT_FIELD: metres per sample unit
  float row_scale = 1.0f;                // HEIGHT_FIELD: spacing along local X
  float column_scale = 1.0f;             // HEIGHT_FIELD: spacing along local Z

  static PhysicsGeometry sphere(float radius);
  static PhysicsGeometry box(const glm::vec3& half_extents);
  static PhysicsGeometry capsule(float radius, float half_height);
  static PhysicsGeometry plane();
  static PhysicsGeometry convexMesh(std::shared_ptr<const ConvexMesh> mesh, const glm::vec3& scale = glm::vec3(1.0f),
                                    bool tight_bounds = false);
};

class RigidActor;

// One collision shape of an actor: geometry, local pose in the actor frame,
// material, contact and rest offsets, filter data. Null when
// default-constructed.
class PhysicsShape {
 public:
  PhysicsShape() = default;
  PhysicsShape(std::shared_ptr<Detail::ActorRecord> actor, uint32_t index);

  explicit operator bool() const { return actor_ != nullptr; }
  bool isValid() const;
  RigidActor getActor() const;
  uint32_t index() const { return index_; }

  GeometryType getGeometryType() const;
  const PhysicsGeometry& getGeometry() const;
  PhysicsPose getLocalPose() const;
  void setLocalPose(const PhysicsPose& pose);
  std::shared_ptr<const PhysicsMaterial> getMaterial() const;
  void setMaterial(std::shared_ptr<const PhysicsMaterial> material);
  // Stored for the API. Bullet generates contacts within its own breaking
  // threshold (0.02, PhysX's default contact offset) and rests shapes at zero
  // separation; the offsets have no further effect.
  float getContactOffset() const;
  void setContactOffset(float offset);
  float getRestOffset() const;
  void setRestOffset(float offset);
  FilterData getSimulationFilterData() const;
  void setSimulationFilterData(const FilterData& data);
  FilterData getQueryFilterData() const;
  void setQueryFilterData(const FilterData& data);

  friend bool operator==(const PhysicsShape& a, const PhysicsShape& b) {
    return a.actor_ == b.actor_ && a.index_ == b.index_;
  }

 private:
  Detail::ActorRecord& checked(const char* operation) const;
  std::shared_ptr<Detail::ActorRecord> actor_;
  uint32_t index_ = 0;
};

// Any rigid actor: dynamic, static or articulation link.
class RigidActor {
 public:
  RigidActor() = default;
  explicit RigidActor(std::shared_ptr<Detail::ActorRecord> record);

  explicit operator bool() const { return record_ != nullptr; }
  // True while the actor exists in its world.
  bool isValid() const;
  ActorType getType() const;
  PhysicsWorld& getWorld() const;

  PhysicsPose getGlobalPose() const;
  // Moves the actor (not allowed on articulation links: std::logic_error).
  // A NaN or infinite component: std::invalid_argument "pos must be finite"
  // or "rot_xyzw must be finite", nothing moved. The velocity setters and
  // force adders below refuse likewise ("linear_velocity", "angular_velocity",
  // "force", "torque", "position").
  void setGlobalPose(const PhysicsPose& pose, bool autowake = true);

  uint32_t getNbShapes() const;
  PhysicsShape getShape(uint32_t index) const;  // std::out_of_range past the end
  std::vector<PhysicsShape> getShapes() const;

  // Removes the actor from its world and destroys it; every handle to it goes
  // stale. Ground registration is kept (PhysicsWorld::removeStaticActor drops
  // both). Articulation links are released with their articulation
  // (std::logic_error here).
  void release();

  Detail::ActorRecord* record() const { return record_.get(); }
  const std::shared_ptr<Detail::ActorRecord>& recordPtr() const { return record_; }

  friend bool operator==(const RigidActor& a, const RigidActor& b) { return a.record_ == b.record_; }

 protected:
  Detail::ActorRecord& checked(const char* operation) const;
  std::shared_ptr<Detail::ActorRecord> record_;
};

// A simulated rigid body.
class RigidDynamic : public RigidActor {
 public:
  RigidDynamic() = default;
  explicit RigidDynamic(std::shared_ptr<Detail::ActorRecord> record);

  glm::vec3 getLinearVelocity() const;
  glm::vec3 getAngularVelocity() const;
  void setLinearVelocity(const glm::vec3& v, bool autowake = true);
  void setAngularVelocity(const glm::vec3& w, bool autowake = true);

  float getMass() const;
  float getInvMass() const;
  // Centre-of-mass frame (principal axes) relative to the actor frame.
  PhysicsPose getCMassLocalPose() const;
  glm::vec3 getMassSpaceInertiaTensor() const;     // principal moments, kg·m²
  glm::vec3 getMassSpaceInvInertiaTensor() const;  // 0 where a moment is 0
  // Sets the mass properties directly (mass > 0, moments >= 0, finite;
  // std::invalid_argument otherwise).
  void setMassProperties(float mass, const glm::vec3& inertia, const PhysicsPose& cmass_local_pose);
  // Mass and inertia from the density over the actor's shapes (density > 0
  // and finite, else std::invalid_argument). A body without shapes gets mass
  // 1 and unit inertia.
  void updateMassAndInertia(float density);

  void setKinematic(bool enabled);
  bool isKinematic() const;

  // World-space force through the centre of mass, applied during the next
  // step only; torque likewise.
  void addForce(const glm::vec3& force, bool autowake = true);
  void addTorque(const glm::vec3& torque, bool autowake = true);
  // World-space force at a world-space point.
  void addForceAtPos(const glm::vec3& force, const glm::vec3& position, bool autowake = true);

  void wakeUp();
  bool isSleeping() const;
};

// A static collider.
class RigidStatic : public RigidActor {
 public:
  RigidStatic() = default;
  explicit RigidStatic(std::shared_ptr<Detail::ActorRecord> record);
};

}  // namespace HX

template <>
struct std::hash<HX::RigidActor> {
  size_t operator()(const HX::RigidActor& a) const noexcept { return std::hash<const void*>()(a.record()); }
};
