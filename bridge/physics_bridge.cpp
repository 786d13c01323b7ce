/*
 * Copies the poses of simulated links onto scene prims. add pairs links with a visual's body
 * prims, addCollisionVisuals creates and registers one prim per collision geom, and sync then
 * reads each link's global pose and writes world matrices. Both entry lists pair a link with a
 * prim pointer and a handle, and the handle is checked before the pointer is used. Expired entries
 * are only flagged during a loop and erased afterwards by dropRemoved. Call add before
 * addCollisionVisuals if the collision prims are to take their names and root path from the body
 * prims' bindings.
 */
#include "bridge/physics_bridge.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "bridge/collision_shape_mesh.h"
#include "bridge/removed_prims.h"
#include "bridge/rigid_matrix.h"
#include "physics/convex_cooking.h"
#include "scene/articulation_binding_component.h"
#include "scene/collision_shape_component.h"

namespace HX::Bridge {

using HX::Asset::CollisionGeomDesc;
using HX::Scene::CollisionShapeType;
using HX::Scene::MeshData;
using HX::Scene::Prim;

namespace {

const glm::vec4 kCollisionColour(1.0f, 0.5f, 0.0f, 0.8f);

glm::vec3 toGlm(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }
// Both quaternion constructors take w first, whatever order the components are stored in.
glm::quat toGlm(const Eigen::Quaternionf& q) { return {q.w(), q.x(), q.y(), q.z()}; }

// The description and scene enums number their values differently.
CollisionShapeType recordedShapeType(CollisionGeomDesc::Type type) {
  switch (type) {
    case CollisionGeomDesc::CAPSULE: return CollisionShapeType::CAPSULE;
    case CollisionGeomDesc::CYLINDER: return CollisionShapeType::CYLINDER;
    case CollisionGeomDesc::SPHERE: return CollisionShapeType::SPHERE;
    case CollisionGeomDesc::BOX: return CollisionShapeType::BOX;
    case CollisionGeomDesc::CONVEX_MESH: return CollisionShapeType::CONVEX_MESH;
  }
  return CollisionShapeType::SPHERE;
}

// Hull of the link's shape g, mapped from the link frame into the geom's
// frame (inverse of pos, quat), so that the prim's local pose puts it back;
// a concave mesh the link collides with as it is (its triangles), itself.
std::optional<MeshData> linkHullInGeomFrame(const HX::RigidActor& link, size_t g, const CollisionGeomDesc& geom) {
  // Geom g is matched to shape g of the link by position. With no such shape there is no mesh, and
  // the caller gives the prim an empty one.
  if (g >= link.getNbShapes()) return std::nullopt;
  if (link.getShape(static_cast<uint32_t>(g)).getGeometryType() == HX::GeometryType::TRIANGLE_MESH) {
    if (!geom.mesh_data) return std::nullopt;
    return *geom.mesh_data;
  }
  const std::shared_ptr<MeshData> hull = HX::Physics::buildConvexCollisionMesh(link.getShape(static_cast<uint32_t>(g)));
  if (!hull) return std::nullopt;
  MeshData mesh = *hull;
  const glm::vec3 pos = toGlm(geom.pos);
  const glm::quat q = toGlm(geom.quat);
  const glm::quat inv = glm::conjugate(q) / glm::dot(q, q);
  // Undoes p = pos + q * p'. With pos (1, 0, 0) and no rotation, a hull vertex at (1.5, 0, 0)
  // becomes (0.5, 0, 0). Normals are directions, so they are rotated but not shifted.
  for (glm::vec3& p : mesh.positions) p = inv * (p - pos);
  for (glm::vec3& n : mesh.normals) n = inv * n;
  return mesh;
}

// An entry whose prim is gone (its handle expired): one atomic load.
template <class Entry>
bool stale(const Entry& entry) {
  return entry.prim == nullptr || entry.alive.expired();
}

}  // namespace

void PhysicsBridge::add(const HX::Articulation& articulation, const ArticulationVisualBridge& visual) {
  const std::vector<Prim*>& prims = visual.bodyPrims();
  // Checked before anything is stored, so a throw leaves the bridge as it was. Removed prims still
  // count, because the visual keeps their slots as null; that also keeps index i meaning the same
  // body on both sides.
  if (static_cast<size_t>(articulation.numLinks()) != prims.size()) {
    throw std::runtime_error("PhysicsBridge::add: the articulation has " + std::to_string(articulation.numLinks()) +
                             " links but the visual has " + std::to_string(prims.size()) + " body prims");
  }
  _primVisuals.reserve(_primVisuals.size() + prims.size());
  // A body whose prim is already gone (null in the visual) has nothing to move.
  for (size_t i = 0; i < prims.size(); ++i) {
    if (prims[i] != nullptr) _primVisuals.push_back({articulation.links[i], prims[i], prims[i]->handle()});
  }
}

std::vector<Prim*> PhysicsBridge::addCollisionVisuals(const HX::Articulation& articulation,
                                                      HX::Scene::SceneBackend* scene, const std::string& rootPath,
                                                      bool visible) {
  std::vector<Prim*> made;
  if (scene == nullptr) return made;
  const auto& geoms = articulation.colGeoms();
  std::vector<int> bodies;
  bodies.reserve(geoms.size());
  for (const auto& [body, list] : geoms) {
    // The index is used on articulation.links below, so geoms listed for a body outside the link
    // range are skipped.
    if (body >= 0 && body < articulation.numLinks()) bodies.push_back(body);
  }
  // Sorting makes the order of creation, and of the returned list, independent of the container's
  // iteration order.
  std::sort(bodies.begin(), bodies.end());
  const std::vector<std::string>& bodyNames = articulation.bodyNames();

  for (int b : bodies) {
    const HX::RigidActor& link = articulation.links[static_cast<size_t>(b)];
    std::string bodyName = static_cast<size_t>(b) < bodyNames.size() ? bodyNames[static_cast<size_t>(b)]
                                                                     : "body_" + std::to_string(b);
    std::string bindingRoot = rootPath;
    // Looks for a live body prim already paired with this link. Its binding, where the fields are
    // not empty, overrides the articulation's body name and rootPath, so that collision prims
    // carry the same identity as the body prim. The first live match ends the search even if it
    // has no binding.
    for (const PrimVisual& entry : _primVisuals) {
      Prim* prim = entry.alive.get();
      if (!(entry.link == link) || prim == nullptr) continue;
      if (const auto binding = prim->getArticulationBindingComponent()) {
        if (!binding->bodyName().empty()) bodyName = binding->bodyName();
        if (!binding->articulationRootPath().empty()) bindingRoot = binding->articulationRootPath();
      }
      break;
    }
    const std::vector<CollisionGeomDesc>& list = geoms.at(b);
    for (size_t g = 0; g < list.size(); ++g) {
      const CollisionGeomDesc& geom = list[g];
      // The path is built from the body and geom indices: geom 0 of body 2 becomes rootPath +
      // "/b2_g0".
      Prim* prim = scene->definePrim(rootPath + "/b" + std::to_string(b) + "_g" + std::to_string(g),
                                     HX::Scene::PrimType::MESH);
      if (prim == nullptr) return made;  // a backend without a prim tree
      const ShapeFrame frame = shapeFrame(geom);
      std::optional<MeshData> mesh;
      // Endpoints are tested first because shapeFrame and buildShapeMesh treat such a geom as a
      // segment whatever its type. Only a convex mesh without endpoints needs the link's cooked
      // shape.
      if (!geom.has_from_to && geom.type == CollisionGeomDesc::CONVEX_MESH) {
        mesh = linkHullInGeomFrame(link, g, geom);
      } else {
        mesh = buildShapeMesh(geom, nullptr);
      }
      // Without a mesh the prim still gets an empty one, so it exists and carries its binding and
      // metadata like the others.
      prim->setMeshData(std::make_shared<MeshData>(mesh ? std::move(*mesh) : MeshData{}));
      prim->setDisplayColorAlpha(kCollisionColour);
      // This pose is relative to the link. It is set on the prim as its starting local pose and
      // also stored in the entry, since sync needs it to compute the world pose each time.
      const glm::vec3 localPos = toGlm(frame.centre);
      const glm::quat localRot = toGlm(frame.rotation);
      prim->setLocalTranslation(localPos);
      prim->setLocalRotation(localRot);
      prim->setVisible(visible);
      prim->addArticulationBindingComponent()->setBinding(HX::Scene::ArticulationPrimRole::COLLISION_GEOM, b,
                                                          bodyName, bindingRoot);
      const auto shape = prim->addCollisionShapeComponent();
      const auto& material = geom.physics_material;
      // The last argument is the geom's index in the body's list, or -1 for a fallback geom.
      shape->setShapeMetadata(recordedShapeType(geom.type), toGlm(geom.size), localPos, localRot,
                              material.static_friction, material.dynamic_friction, material.restitution,
                              geom.condim, geom.margin, geom.is_fallback ? -1 : static_cast<int32_t>(g));
      if (geom.has_from_to) shape->setFromTo(toGlm(geom.from_pos), toGlm(geom.to_pos));
      _colVisuals.push_back({link, prim, prim->handle(), localPos, localRot});
      made.push_back(prim);
    }
  }
  return made;
}

void PhysicsBridge::sync() {
  bool removed = false;
  for (const PrimVisual& entry : _primVisuals) {
    // Tested before entry.prim is touched, as the pointer may dangle once the handle has expired.
    // Erasing here would disturb the loop over the list, so it waits until both loops are done.
    if (stale(entry)) {
      removed = true;
      continue;
    }
    const HX::PhysicsPose pose = entry.link.getGlobalPose();
    entry.prim->setWorldMatrix(rigidMatrix(pose.position, pose.rotation));
  }
  for (const ColVisual& entry : _colVisuals) {
    if (stale(entry)) {
      removed = true;
      continue;
    }
    const HX::PhysicsPose pose = entry.link.getGlobalPose();
    // Composes link pose and shape pose. For a link at (0, 0, 1) turned 90 degrees about Z, a
    // localPos of (0.2, 0, 0) lands at (0, 0.2, 1).
    const glm::quat q = pose.rotation * entry.localRot;
    const glm::vec3 p = pose.position + pose.rotation * entry.localPos;
    entry.prim->setWorldMatrix(rigidMatrix(p, q));
  }
  if (removed) dropRemoved();
}

// Affects only the collision prims registered so far; the flag is not stored, so later ones follow
// the argument of addCollisionVisuals.
void PhysicsBridge::setCollisionVisible(bool visible) {
  bool removed = false;
  for (const ColVisual& entry : _colVisuals) {
    if (stale(entry)) {
      removed = true;
      continue;
    }
    entry.prim->setVisible(visible);
  }
  if (removed) dropRemoved();
}

void PhysicsBridge::dropRemoved() {
  // One report serves both lists, so removals among body and collision prims are gathered
  // together.
  RemovedPrimReport report("PhysicsBridge");
  // Generic because the two lists hold different entry types; it returns a reference, so no handle
  // is copied.
  const auto handleOf = [](const auto& entry) -> const HX::Scene::PrimHandle& { return entry.alive; };
  dropRemovedEntries(_primVisuals, report, handleOf);
  dropRemovedEntries(_colVisuals, report, handleOf);
}

}  // namespace HX::Bridge
