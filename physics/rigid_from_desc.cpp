// Single rigid bodies from robot descriptions: the source body, the shape of
// each collision geometry, and collision materials with overrides.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "physics/detail/bullet_world.h"

namespace HX::Physics {

PhysicsMaterialDesc resolveCollisionMaterial(const PhysicsMaterialDesc& own, int body_index, int geom_index,
                                             const std::string& geom_name, const Animation::SkeletonTree* tree,
                                             const std::vector<CollisionMaterialOverride>& overrides) {
  PhysicsMaterialDesc material = own;
  for (const CollisionMaterialOverride& o : overrides) {
    bool body = false;
    if (o.body_index >= 0) {
      body = o.body_index == body_index;
    } else if (!o.body_name.empty()) {
      if (tree && body_index >= 0) {
        try {
          body = tree->index(o.body_name) == body_index;
        } catch (const std::runtime_error&) {
          body = false;  // an unknown name matches nothing
        }
      }
    } else {
      body = true;
    }
    const bool geom = o.geom_index >= 0 ? o.geom_index == geom_index : o.geom_name.empty() || o.geom_name == geom_name;
    if (body && geom) material = o.material;
  }
  return material;
}

}  // namespace HX::Physics

namespace HX {

using Asset::CollisionGeomDesc;
using Detail::ActorRecord;

namespace {

constexpr const char* kFallbackSphereName = "__fallback_sphere";

// The body whose geometries make the rigid: body 0 when it has any, else the
// lowest body index that has any; -1 for none.
int sourceBody(const Asset::ArticulationDesc& desc) {
  int best = -1;
  for (const auto& [body, geoms] : desc.collision_geoms) {
    if (geoms.empty()) continue;
    if (body == 0) return 0;
    if (best < 0 || body < best) best = body;
  }
  return best;
}

const CollisionGeomDesc& fallbackSphere() {
  static const CollisionGeomDesc sphere = [] {
    CollisionGeomDesc g;
    g.type = CollisionGeomDesc::SPHERE;
    g.name = kFallbackSphereName;
    g.size = Eigen::Vector3f(0.1f, 0.0f, 0.0f);
    return g;
  }();
  return sphere;
}

glm::vec3 fromEigen(const Eigen::Vector3f& v) { return glm::vec3(v.x(), v.y(), v.z()); }
glm::quat fromEigen(const Eigen::Quaternionf& q) { return glm::quat(q.w(), q.x(), q.y(), q.z()); }

// The shortest arc turning +X onto `direction` (unit), as Eigen computes it.
glm::quat xTo(const Eigen::Vector3f& direction) {
  return fromEigen(Eigen::Quaternionf::FromTwoVectors(Eigen::Vector3f::UnitX(), direction));
}

}  // namespace

namespace Detail {

// Capsule pose from a segment: centred, +X along from -> to.
PhysicsPose rigidFromToPose(const Eigen::Vector3f& from, const Eigen::Vector3f& to) {
  const Eigen::Vector3f d = to - from;
  PhysicsPose pose;
  pose.position = fromEigen(Eigen::Vector3f((from + to) * 0.5f));
  if (d.norm() >= 1e-6f) pose.rotation = xTo(d.normalized());
  return pose;
}

// A capsule authored along its local Z: +X turned onto that axis.
glm::quat rigidMjcfShapeRot(const Eigen::Quaternionf& q) {
  Eigen::Vector3f axis = q * Eigen::Vector3f::UnitZ();
  if (axis.norm() > 0.0f) axis.normalize();
  return xTo(axis);
}

bool collisionGeometryOf(PhysicsWorld& world, const CollisionGeomDesc& g, PhysicsGeometry& geometry, PhysicsPose& pose) {
  const glm::quat q = fromEigen(g.quat);
  const float length = glm::length(q);
  pose = {fromEigen(g.pos), std::isfinite(length) && length > 1e-12f ? q / length : glm::quat(1, 0, 0, 0)};
  switch (g.type) {
    case CollisionGeomDesc::SPHERE:
      geometry = PhysicsGeometry::sphere(g.size.x());
      pose.rotation = glm::quat(1, 0, 0, 0);  // a sphere's orientation is ignored
      return true;
    case CollisionGeomDesc::BOX:
      geometry = PhysicsGeometry::box(fromEigen(g.size));
      return true;
    case CollisionGeomDesc::CAPSULE:
    case CollisionGeomDesc::CYLINDER:  // simulated as a capsule of the same radius and half length
      if (g.has_from_to) {
        geometry = PhysicsGeometry::capsule(g.size.x(), 0.5f * (g.to_pos - g.from_pos).norm());
        pose = rigidFromToPose(g.from_pos, g.to_pos);
      } else {
        geometry = PhysicsGeometry::capsule(g.size.x(), g.size.y());
        pose.rotation = rigidMjcfShapeRot(g.quat);
      }
      return true;
    case CollisionGeomDesc::CONVEX_MESH: {
      const bool gpu = world.cudaContextManager() != nullptr;
      const Physics::ConvexCookingOptions options{gpu ? 64u : 255u, gpu};
      geometry = PhysicsGeometry::convexMesh(world.getOrCreateConvexMesh(g.mesh_data, options), glm::vec3(1.0f), true);
      return true;
    }
  }
  return false;
}

}  // namespace Detail

namespace {

struct GeomShape {
  PhysicsGeometry geometry;
  PhysicsPose pose;
  bool valid = false;
};

GeomShape shapeOfGeom(PhysicsWorld& world, const CollisionGeomDesc& g) {
  GeomShape s;
  s.valid = Detail::collisionGeometryOf(world, g, s.geometry, s.pose);
  return s;
}

float contactOffsetOf(const CollisionGeomDesc& g, float contact_offset, float rest_offset) {
  const float c = g.margin >= 0.0f ? g.margin : contact_offset;
  return std::max(c, rest_offset + 0.0001f);
}

std::shared_ptr<ActorRecord> buildRigid(PhysicsWorld& world, ActorType type, const Asset::ArticulationDesc& desc,
                                        const glm::vec3& position, const glm::quat& rotation, float contact_offset,
                                        float rest_offset, const std::vector<Physics::CollisionMaterialOverride>& overrides,
                                        const char* operation) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
      !std::isfinite(glm::length(rotation)) || glm::length(rotation) < 1e-6f)
    throw std::invalid_argument(fmt::format("{}: position and rotation must be finite, rotation non-zero", operation));
  Detail::BulletWorld& bw = world.bullet();
  const Animation::SkeletonTree* tree = desc.skeleton_tree.get();
  const int body = sourceBody(desc);
  // Shapes first (cooking may throw), then the actor: nothing half-built is
  // left behind when a mesh cannot be cooked.
  struct Planned {
    GeomShape shape;
    std::shared_ptr<const PhysicsMaterial> material;
    float contact_offset;
  };
  std::vector<Planned> planned;
  const auto plan = [&](const CollisionGeomDesc& g, int body_index, int geom_index, bool fallback) {
    GeomShape s = shapeOfGeom(world, g);
    if (!s.valid) return;
    if (fallback) s.pose = PhysicsPose{};
    const Physics::PhysicsMaterialDesc m =
        Physics::resolveCollisionMaterial(g.physics_material, body_index, geom_index, g.name, tree, overrides);
    planned.push_back({s, world.materialForDesc(m),
                       fallback ? std::max(contact_offset, rest_offset + 0.0001f)
                                : contactOffsetOf(g, contact_offset, rest_offset)});
  };
  if (body >= 0) {
    const auto& geoms = desc.collision_geoms.at(body);
    for (size_t i = 0; i < geoms.size(); ++i) plan(geoms[i], body, static_cast<int>(i), false);
  } else {
    plan(fallbackSphere(), -1, 0, true);
  }
  std::shared_ptr<ActorRecord> actor = bw.createRigidActor(type, {position, glm::normalize(rotation)});
  for (const Planned& p : planned)
    bw.attachShape(*actor, p.shape.geometry, p.material, p.shape.pose, p.contact_offset, rest_offset, false);
  bw.rebuildCollisionShape(*actor);
  return actor;
}

}  // namespace

RigidDynamic PhysicsWorld::createDynamicRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                              const glm::quat& rotation, float density, uint32_t collision_group,
                                              float contact_offset, float rest_offset,
                                              const std::vector<Physics::CollisionMaterialOverride>& material_overrides) {
  if (!std::isfinite(density) || density <= 0.0f)
    throw std::invalid_argument(fmt::format("PhysicsWorld::createDynamicRigid: density must be positive and finite, got {}", density));
  auto actor = buildRigid(*this, ActorType::RIGID_DYNAMIC, desc, position, rotation, contact_offset, rest_offset,
                          material_overrides, "PhysicsWorld::createDynamicRigid");
  bullet().applyMassProperties(*actor, Detail::computeMassProperties(actor->shapes, density));
  bullet().writeCollisionGroup(*actor, collision_group);
  bullet().addActor(*actor);
  return RigidDynamic(actor);
}

RigidStatic PhysicsWorld::createStaticRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                            const glm::quat& rotation, uint32_t collision_group, float contact_offset,
                                            float rest_offset,
                                            const std::vector<Physics::CollisionMaterialOverride>& material_overrides) {
  auto actor = buildRigid(*this, ActorType::RIGID_STATIC, desc, position, rotation, contact_offset, rest_offset,
                          material_overrides, "PhysicsWorld::createStaticRigid");
  bullet().writeCollisionGroup(*actor, collision_group);
  bullet().addActor(*actor);
  return RigidStatic(actor);
}

uint32_t PhysicsWorld::setRigidCollisionMaterial(RigidDynamic& body, const Physics::PhysicsMaterialDesc& material) {
  const uint32_t n = body.getNbShapes();
  std::shared_ptr<const PhysicsMaterial> m = materialForDesc(material);
  for (uint32_t i = 0; i < n; ++i) body.getShape(i).setMaterial(m);
  return n;
}

uint32_t PhysicsWorld::setRigidCollisionMaterialOverrides(RigidDynamic& body, const Asset::ArticulationDesc& desc,
                                                          const std::vector<Physics::CollisionMaterialOverride>& overrides) {
  const uint32_t count = body.getNbShapes();
  const Animation::SkeletonTree* tree = desc.skeleton_tree.get();
  const int source = sourceBody(desc);
  uint32_t updated = 0;
  if (source >= 0) {
    const auto& geoms = desc.collision_geoms.at(source);
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(geoms.size()));
    for (uint32_t i = 0; i < n; ++i) {
      const CollisionGeomDesc& g = geoms[i];
      body.getShape(i).setMaterial(materialForDesc(Physics::resolveCollisionMaterial(
          g.physics_material, source, static_cast<int>(i), g.name, tree, overrides)));
      ++updated;
    }
    return updated;
  }
  const CollisionGeomDesc& g = fallbackSphere();
  std::shared_ptr<const PhysicsMaterial> m =
      materialForDesc(Physics::resolveCollisionMaterial(g.physics_material, -1, 0, g.name, tree, overrides));
  for (uint32_t i = 0; i < count; ++i) body.getShape(i).setMaterial(m);
  return count;
}

}  // namespace HX
