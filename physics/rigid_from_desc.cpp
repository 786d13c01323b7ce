// Single rigid bodies from robot descriptions: the source body, the shape of
// each collision geometry, and collision materials with overrides.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>
#include <fmt/format.h>

#include "animation/skeleton_tree.h"
#include "asset/articulation_desc.h"
#include "foundation/base_utils.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/refusal_context.h"
#include "physics/finite_values.h"

namespace HX::Physics {

// Both the building of a rigid and the later re-application of overrides pick each geometry's
// material here. The geometry's own material is the start and each matching override replaces it
// whole, so the last match in the list wins: with #0 for every body and #2 for this geometry, #2's
// material is returned. Flags in `matched` are only ever set, so one vector gathers the results of
// calls over several geometries; when given, it needs an entry for each override.
PhysicsMaterialDesc resolveCollisionMaterial(const PhysicsMaterialDesc& own, int body_index, int geom_index,
                                             const std::string& geom_name, const Animation::SkeletonTree* tree,
                                             const std::vector<CollisionMaterialOverride>& overrides,
                                             std::vector<bool>* matched) {
  PhysicsMaterialDesc material = own;
  for (size_t i = 0; i < overrides.size(); ++i) {
    const CollisionMaterialOverride& o = overrides[i];
    bool body = false;
    if (o.body_index >= 0) {
      // An index takes precedence over a name, which is then not looked at. The fallback sphere is
      // resolved with body index -1, so no override that gives a body index can match it.
      body = o.body_index == body_index;
    } else if (!o.body_name.empty()) {
      // Without a tree, or for the fallback sphere's index of -1, a name cannot be tied to a body
      // and the override matches nothing.
      if (tree && body_index >= 0) {
        try {
          body = tree->index(o.body_name) == body_index;
        } catch (const std::runtime_error&) {
          body = false;  // an unknown name matches nothing
        }
      }
    } else {
      // Neither index nor name given: the override applies to every body, the fallback sphere
      // included.
      body = true;
    }
    // The same precedence as for bodies: an index of 0 or more decides alone, then a name, and
    // with neither every geometry matches. Body and geometry must both match for the override to
    // apply.
    const bool geom = o.geom_index >= 0 ? o.geom_index == geom_index : o.geom_name.empty() || o.geom_name == geom_name;
    if (!body || !geom) continue;
    material = o.material;
    // Marked even if a later override then replaces this material: the flag records a match, not
    // the final choice.
    if (matched) (*matched)[i] = true;
  }
  return material;
}

// Describes each override whose flag is still false by the selector that resolveCollisionMaterial
// would have used, an index before a name. An override at position 0 with body index 3 and
// geometry index 1 reads "#0 (body_index=3, geom_index=1)". `matched` must be as long as
// `overrides`.
std::string unmatchedOverridesWarning(const std::string& operation,
                                      const std::vector<CollisionMaterialOverride>& overrides,
                                      const std::vector<bool>& matched, const std::vector<std::string>& bodies) {
  std::vector<std::string> missed;
  for (size_t i = 0; i < overrides.size(); ++i) {
    if (matched[i]) continue;
    const CollisionMaterialOverride& o = overrides[i];
    const std::string body = o.body_index >= 0    ? fmt::format("body_index={}", o.body_index)
                             : o.body_name.empty() ? std::string("every body")
                                                   : fmt::format("body_name='{}'", o.body_name);
    const std::string geom = o.geom_index >= 0   ? fmt::format(", geom_index={}", o.geom_index)
                             : o.geom_name.empty() ? std::string()
                                                   : fmt::format(", geom_name='{}'", o.geom_name);
    missed.push_back(fmt::format("#{} ({}{})", i, body, geom));
  }
  // An empty string means there is nothing to report, which is also the result for an empty
  // override list; warnUnmatched tests for it.
  if (missed.empty()) return {};
  std::vector<std::string> quoted;
  for (const std::string& b : bodies) quoted.push_back("'" + b + "'");
  return fmt::format("{}: {} of {} collision material overrides matched no collision geometry: {}; the bodies are {}",
                     operation, missed.size(), overrides.size(), joinFirst(missed, ", "),
                     quoted.empty() ? std::string("none") : joinFirst(quoted, ", ", 32));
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
    // A body listed with no geometries does not count, so an index returned here leads to a
    // non-empty list. With body 0 empty and bodies 4 and 2 filled, the result is 2, whatever order
    // the map is walked in.
    if (geoms.empty()) continue;
    if (body == 0) return 0;
    if (best < 0 || body < best) best = body;
  }
  return best;
}

// Built on the first call and kept for the life of the program, so callers may hold the reference.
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

// The rigid body is made of one body of the description (sourceBody): the
// overrides can match only its geometries, so that is the body named.
void warnUnmatched(Detail::BulletWorld& bw, const std::string& operation,
                   const std::vector<Physics::CollisionMaterialOverride>& overrides, const std::vector<bool>& matched,
                   const Asset::ArticulationDesc& desc, int body) {
  const Animation::SkeletonTree* tree = desc.skeleton_tree.get();
  std::vector<std::string> bodies;
  // Without a tree, or with an index outside it, the list stays empty and the warning gives the
  // bodies as "none".
  if (tree && body >= 0 && body < tree->numJoints()) bodies.push_back(tree->nodeName(body));
  const std::string warning = Physics::unmatchedOverridesWarning(operation, overrides, matched, bodies);
  if (!warning.empty()) bw.warnOnce(warning);
}

std::shared_ptr<ActorRecord> buildRigid(PhysicsWorld& world, ActorType type, const Asset::ArticulationDesc& desc,
                                        const glm::vec3& position, const glm::quat& rotation, float contact_offset,
                                        float rest_offset, const std::vector<Physics::CollisionMaterialOverride>& overrides,
                                        const char* operation) {
  // Checked before anything is planned or created. The quaternion's length is not finite if any
  // component is not, so one test covers all four; the lower bound keeps the later normalize from
  // dividing by almost zero. A rotation of length 2 is accepted and scaled to 1.
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
      !std::isfinite(glm::length(rotation)) || glm::length(rotation) < 1e-6f)
    throw std::invalid_argument(fmt::format("{}: position and rotation must be finite, rotation non-zero", operation));
  Detail::BulletWorld& bw = world.bullet();
  const Animation::SkeletonTree* tree = desc.skeleton_tree.get();
  const int body = sourceBody(desc);
  // Shapes first (cooking may throw), then the actor: nothing half-built is
  // left behind when a mesh cannot be cooked.
  struct Planned {
    PhysicsGeometry geometry;
    PhysicsPose pose;
    // Held here so that the material outlives the planning step until its shape is attached.
    std::shared_ptr<const PhysicsMaterial> material;
    float contact_offset;
  };
  std::vector<Planned> planned;
  const Detail::BodyMotion motion =
      type == ActorType::RIGID_DYNAMIC ? Detail::BodyMotion::MOVING : Detail::BodyMotion::STILL;
  bool hullForConcave = false;
  std::vector<bool> matched(overrides.size(), false);
  const auto plan = [&](const CollisionGeomDesc& g, int body_index, int geom_index) {
    try {
      Planned p;
      // A geometry turned down here gets no shape, and its overrides are not resolved, so it marks
      // none as matched.
      if (!Detail::collisionGeometryOf(world, g, motion, p.geometry, p.pose)) return;
      // Stays true once any concave geometry has come back as a convex mesh, so the warning is
      // given once for the body and not per geometry.
      hullForConcave = hullForConcave || (g.concave && p.geometry.type == GeometryType::CONVEX_MESH);
      const Physics::PhysicsMaterialDesc m =
          Physics::resolveCollisionMaterial(g.physics_material, body_index, geom_index, g.name, tree, overrides, &matched);
      p.material = world.materialForDesc(m);
      p.contact_offset = Detail::collisionContactOffset(g, contact_offset, rest_offset);
      planned.push_back(std::move(p));
    } catch (...) {
      // The range is tested before the node name is read, so that composing the message cannot
      // itself fail on a bad index; the fallback sphere's -1 leaves the body out of the text.
      const bool named = tree && body_index >= 0 && body_index < tree->numJoints();
      Detail::rethrowWithContext(fmt::format("{}: {}{}", operation,
                                             named ? "body '" + tree->nodeName(body_index) + "': " : std::string(),
                                             Detail::geomOf(g, static_cast<size_t>(geom_index))));
    }
  };
  if (body >= 0) {
    // The key exists, since sourceBody took it from this same map.
    const auto& geoms = desc.collision_geoms.at(body);
    // The index passed on is the place in the description's list, and geometries without a shape
    // still count towards it; an override's geometry index refers to that place.
    for (size_t i = 0; i < geoms.size(); ++i) plan(geoms[i], body, static_cast<int>(i));
  } else {
    // With no geometry in the whole description the rigid is made from the sphere. Its indices of
    // -1 and 0 let it match overrides that name no body and select geometry 0, its name, or every
    // geometry.
    plan(fallbackSphere(), -1, 0);
  }
  // Only after the last geometry are the flags complete; earlier, an override meant for a later
  // geometry would be reported as missed.
  warnUnmatched(bw, operation, overrides, matched, desc, body);
  if (hullForConcave) {
    const bool named = tree && body < tree->numJoints();
    Detail::warnConcaveOnMovingBodies(bw, operation,
                                      named ? "'" + tree->nodeName(body) + "'" : "body " + std::to_string(body));
  }
  std::shared_ptr<ActorRecord> actor = bw.createRigidActor(type, {position, glm::normalize(rotation)});
  for (const Planned& p : planned)
    bw.attachShape(*actor, p.geometry, p.material, p.pose, p.contact_offset, rest_offset, false);
  // Once, after all the shapes are attached. The actor is returned without being added to the
  // world: the callers finish setting it up and add it.
  bw.rebuildCollisionShape(*actor);
  return actor;
}

}  // namespace

RigidDynamic PhysicsWorld::createDynamicRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                              const glm::quat& rotation, float density, uint32_t collision_group,
                                              float contact_offset, float rest_offset,
                                              const std::vector<Physics::CollisionMaterialOverride>& material_overrides) {
  // Refused before any mesh is cooked or actor created.
  Physics::requireDensity(density, "PhysicsWorld::createDynamicRigid");
  auto actor = buildRigid(*this, ActorType::RIGID_DYNAMIC, desc, position, rotation, contact_offset, rest_offset,
                          material_overrides, "PhysicsWorld::createDynamicRigid");
  // The mass is computed from the shapes buildRigid attached, so it has to follow that call; mass
  // and collision group are both written before the actor is added to the world.
  bullet().applyMassProperties(*actor, Detail::computeMassProperties(actor->shapes, density));
  bullet().writeCollisionGroup(*actor, collision_group);
  bullet().addActor(*actor);
  return RigidDynamic(actor);
}

RigidStatic PhysicsWorld::createStaticRigid(const Asset::ArticulationDesc& desc, const glm::vec3& position,
                                            const glm::quat& rotation, uint32_t collision_group, float contact_offset,
                                            float rest_offset,
                                            const std::vector<Physics::CollisionMaterialOverride>& material_overrides) {
  // Takes no density and computes no mass; the static type also makes buildRigid ask for geometry
  // for a body that stays still.
  auto actor = buildRigid(*this, ActorType::RIGID_STATIC, desc, position, rotation, contact_offset, rest_offset,
                          material_overrides, "PhysicsWorld::createStaticRigid");
  bullet().writeCollisionGroup(*actor, collision_group);
  bullet().addActor(*actor);
  return RigidStatic(actor);
}

// Gives all shapes one shared material, whatever the description or earlier overrides chose, and
// returns the number of shapes, 0 for a body without any.
uint32_t PhysicsWorld::setRigidCollisionMaterial(RigidDynamic& body, const Physics::PhysicsMaterialDesc& material) {
  const uint32_t n = body.getNbShapes();
  std::shared_ptr<const PhysicsMaterial> m = materialForDesc(material);
  for (uint32_t i = 0; i < n; ++i) body.getShape(i).setMaterial(m);
  return n;
}

// Each material is resolved afresh from the description, not from what the shape has now, so
// overrides of an earlier call do not add up: an empty list brings back the description's own
// materials. Returns the number of shapes given a material.
uint32_t PhysicsWorld::setRigidCollisionMaterialOverrides(RigidDynamic& body, const Asset::ArticulationDesc& desc,
                                                          const std::vector<Physics::CollisionMaterialOverride>& overrides) {
  const uint32_t count = body.getNbShapes();
  const Animation::SkeletonTree* tree = desc.skeleton_tree.get();
  const int source = sourceBody(desc);
  constexpr const char* kOperation = "PhysicsWorld::setRigidCollisionMaterialOverrides";
  std::vector<bool> matched(overrides.size(), false);
  uint32_t updated = 0;
  if (source >= 0) {
    const auto& geoms = desc.collision_geoms.at(source);
    // The smaller of the two counts keeps both the shape index and the geometry index in range: 3
    // shapes against 5 geometries give 3 steps.
    const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(geoms.size()));
    for (uint32_t i = 0; i < n; ++i) {
      const CollisionGeomDesc& g = geoms[i];
      body.getShape(i).setMaterial(materialForDesc(Physics::resolveCollisionMaterial(
          g.physics_material, source, static_cast<int>(i), g.name, tree, overrides, &matched)));
      ++updated;
    }
    warnUnmatched(bullet(), kOperation, overrides, matched, desc, source);
    return updated;
  }
  const CollisionGeomDesc& g = fallbackSphere();
  // Resolved with the same indices, -1 and 0, as when the sphere was planned, so an override
  // matches here exactly when it would have at creation.
  std::shared_ptr<const PhysicsMaterial> m = materialForDesc(
      Physics::resolveCollisionMaterial(g.physics_material, -1, 0, g.name, tree, overrides, &matched));
  for (uint32_t i = 0; i < count; ++i) body.getShape(i).setMaterial(m);
  warnUnmatched(bullet(), kOperation, overrides, matched, desc, source);
  return count;
}

}  // namespace HX
