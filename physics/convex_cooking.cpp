// Convex hulls: cooking with a vertex limit, mass properties of the hull,
// compounds of convex parts, the per-mesh cache and the render mesh of a
// convex shape.

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <LinearMath/btConvexHullComputer.h>
#include <fmt/format.h>

#include "foundation/convex_hull.h"
#include "foundation/glm_utils.h"
#include "physics/detail/bullet_world.h"
#include "physics/detail/hull_contact.h"
#include "physics/finite_values.h"

namespace HX::Detail {

namespace {

// Collision hulls are shrunk by this margin and rounded by it again, so that
// Bullet's margin-based contacts meet the hull's faces.
constexpr btScalar kHullMargin = 0.01;
// Used by cookHull just to set the gpu_compatible flag. Cooking does not shrink a hull to fit
// these limits; cookConvexParts turns a false flag into an error when the options ask for
// compatibility.
constexpr size_t kGpuMaxVertices = 64;
constexpr size_t kGpuMaxPolygonVertices = 32;


// Reads the points as a strided array from the first x, so the vector must not be empty. Bullet
// clamps the shrink to 0.25 of the distance from the hull's centre to its nearest face and returns
// the amount really applied: with a nearest face at 0.02, a request of 0.01 gives 0.005. A
// negative return means no hull was left.
btScalar computeHull(btConvexHullComputer& hull, const std::vector<btVector3>& points, btScalar shrink) {
  return hull.compute(&points[0].x(), static_cast<int>(sizeof(btVector3)), static_cast<int>(points.size()), shrink, 0.25);
}

// Keeps at most `limit` of the hull's vertices by farthest-point sampling, so
// that the reduced hull spans the original as evenly as the budget allows.
std::vector<glm::dvec3> reduceVertices(const std::vector<glm::dvec3>& vertices, size_t limit) {
  const size_t n = vertices.size();
  glm::dvec3 centroid(0.0);
  for (const glm::dvec3& v : vertices) centroid += v;
  centroid /= static_cast<double>(n);
  // Squared distance from each vertex to its nearest kept vertex; the maximum stands for "nothing
  // kept yet", so the first pass replaces every entry.
  std::vector<double> distance(n, std::numeric_limits<double>::max());
  // The first vertex kept is the one farthest from the centroid, which is certain to be a real
  // extreme. Points 0, 1, 4 and 10 on a line have centroid 3.75, so 10 goes first; 0 follows at
  // squared distance 100, then 4, whose nearest kept point is 16 away against 1 for point 1.
  size_t next = 0;
  double best = -1;
  for (size_t i = 0; i < n; ++i) {
    const glm::dvec3 d = vertices[i] - centroid;
    if (glm::dot(d, d) > best) best = glm::dot(d, d), next = i;
  }
  std::vector<glm::dvec3> kept;
  kept.reserve(limit);
  while (kept.size() < limit) {
    const glm::dvec3 p = vertices[next];
    kept.push_back(p);
    // Must restart for every kept vertex, because distances only fall as vertices are added and an
    // old maximum would block the choice of the next one.
    best = -1;
    for (size_t i = 0; i < n; ++i) {
      const glm::dvec3 d = vertices[i] - p;
      distance[i] = std::min(distance[i], glm::dot(d, d));
      if (distance[i] > best) best = distance[i], next = i;
    }
    // Every input now coincides with a kept vertex, so going on would add duplicates. Five
    // distinct points with a limit of 8 therefore return five.
    if (best <= 0) break;
  }
  return kept;
}

std::vector<btVector3> toBullet(const std::vector<glm::dvec3>& points) {
  std::vector<btVector3> out;
  out.reserve(points.size());
  for (const glm::dvec3& p : points) out.emplace_back(p.x, p.y, p.z);
  return out;
}

// A collision hull that carries the true surface it rounds (see
// HullContactAlgorithm), found through the shape's user pointer.
class HullShape : public btConvexHullShape {
 public:
  // The base class copies the points in the order given, without dropping or sorting any, so
  // indices into the source array stay valid for getUnscaledPoints().
  HullShape(const btVector3* points, int count, HullPolytope surface)
      : btConvexHullShape(&points[0].x(), count, sizeof(btVector3)), surface_(std::move(surface)) {
    // The pointer refers to a member of this very object, so it is valid as long as the shape
    // lives. A copied shape would still point at the surface of its source, and the user pointer
    // must not be reused for anything else.
    setUserPointer(&surface_);
  }

 private:
  HullPolytope surface_;
};

// A hull whose support point is found by climbing the hull's vertex graph
// from the best of six axis-extreme seeds instead of scanning every vertex:
// a linear function over a convex polytope's vertices has no maximum but the
// global one along its edges, so the climb ends at an exact support point
// after visiting a few dozen vertices whatever the hull's size.
//
// The shape reports CUSTOM_POLYHEDRAL_SHAPE_TYPE: Bullet's GJK and EPA call
// a built-in linear scan for CONVEX_HULL_SHAPE_PROXYTYPE and the virtual
// support functions (these) for any other polyhedral type; the collision
// algorithms treat both types alike.
class ClimbingHullShape final : public HullShape {
 public:
  // Neighbour lists and seeds are indices into the points as they stand here; adding or reordering
  // points afterwards would make them wrong. They are found on unscaled points, so a later change
  // of local scaling needs no rebuild.
  ClimbingHullShape(const btConvexHullComputer& hull, HullPolytope surface)
      : HullShape(&hull.vertices[0], hull.vertices.size(), std::move(surface)) {
    // Set after the base constructor has run, since that one stores Bullet's own convex hull type.
    m_shapeType = CUSTOM_POLYHEDRAL_SHAPE_TYPE;
    const int n = hull.vertices.size();
    // Neighbours of every vertex from the directed half-edges.
    std::vector<int> degree(n, 0);
    // Every hull edge is stored as two opposite half-edges, so counting by source vertex gives
    // each vertex its full number of neighbours.
    for (int e = 0; e < hull.edges.size(); ++e) ++degree[hull.edges[e].getSourceVertex()];
    // Running sum of the degrees: a tetrahedron, with three neighbours per vertex, gives 0, 3, 6,
    // 9, 12, and the extra last entry closes the last vertex's range.
    firstNeighbour_.assign(n + 1, 0);
    for (int v = 0; v < n; ++v) firstNeighbour_[v + 1] = firstNeighbour_[v] + degree[v];
    neighbours_.resize(firstNeighbour_[n]);
    // One write cursor per vertex, starting at its range's offset. Each cursor ends where the next
    // vertex's range begins, so firstNeighbour_ itself must stay untouched while the lists are
    // filled.
    std::vector<int> filled(firstNeighbour_.begin(), firstNeighbour_.end() - 1);
    for (int e = 0; e < hull.edges.size(); ++e)
      neighbours_[filled[hull.edges[e].getSourceVertex()]++] = hull.edges[e].getTargetVertex();
    for (int axis = 0; axis < 3; ++axis)
      for (int sign = 0; sign < 2; ++sign) {
        btVector3 d(0, 0, 0);
        d[axis] = sign ? -1 : 1;
        // Slot 2 * axis + sign, so -y (axis 1, sign 1) lands in slot 3. The full scan is paid here
        // once per direction, in construction, and not in support queries.
        seeds_[2 * axis + sign] = scan(d);
      }
  }

  // The direction need not be normalised, as the climb just compares dot products. With scale (2,
  // 1, 1), direction (1, 1, 0) is climbed as (2, 1, 0). A zero direction improves nowhere and
  // returns the +x seed.
  btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override {
    // Support of the scaled hull: scale times the unscaled support along
    // the direction times scale.
    const btVector3& scale = getLocalScalingNV();
    return getUnscaledPoints()[climb(direction * scale)] * scale;
  }

  // Overridden because the base version scans all points itself and would bypass the climb.
  void batchedUnitVectorGetSupportingVertexWithoutMargin(const btVector3* directions, btVector3* supports,
                                                         int count) const override {
    for (int i = 0; i < count; ++i) {
      supports[i] = localGetSupportingVertexWithoutMargin(directions[i]);
      supports[i][3] = supports[i].dot(directions[i]);  // Bullet keeps the support distance in w
    }
  }

 private:
  // The strict comparison keeps the lowest index among equal vertices, which makes the seeds
  // deterministic.
  int scan(const btVector3& d) const {
    const btVector3* p = getUnscaledPoints();
    int best = 0;
    for (int i = 1; i < getNumPoints(); ++i)
      if (p[i].dot(d) > p[best].dot(d)) best = i;
    return best;
  }

  // Takes the first better neighbour rather than the best one. Each move strictly raises the
  // value, so no vertex is visited twice and the loop must end; accepting equal values could
  // circle for ever around a face perpendicular to the direction.
  int climb(const btVector3& d) const {
    const btVector3* p = getUnscaledPoints();
    int at = seeds_[0];
    btScalar value = p[at].dot(d);
    for (int s = 1; s < 6; ++s)
      if (const btScalar v = p[seeds_[s]].dot(d); v > value) at = seeds_[s], value = v;
    for (bool moved = true; moved;) {
      moved = false;
      // The scan has to break after a move: k runs through the old vertex's list, while the loop's
      // bound already follows the new one.
      for (int k = firstNeighbour_[at]; k < firstNeighbour_[at + 1]; ++k)
        if (const btScalar v = p[neighbours_[k]].dot(d); v > value) {
          at = neighbours_[k], value = v, moved = true;
          break;
        }
    }
    return at;
  }

  std::vector<int> firstNeighbour_;  // CSR offsets into neighbours_, one per vertex plus one
  std::vector<int> neighbours_;
  int seeds_[6] = {0, 0, 0, 0, 0, 0};  // the extreme vertices along +x, -x, +y, -y, +z, -z
};

// Below this many vertices a scan is as fast as a climb.
constexpr int kClimbFromVertices = 32;

}  // namespace

// Returns null for fewer than four points or when Bullet finds no hull with four vertices. The
// points are hulled again without shrinking, which drops interior points and supplies the edges
// the climb needs. The margin is left to the caller.
std::shared_ptr<btConvexHullShape> makeHullShape(const btVector3* points, int count, const HullPolytope* surface) {
  btConvexHullComputer hull;
  // The count is tested first so that points[0] is never read from an empty array.
  if (count < 4 || hull.compute(&points[0].x(), static_cast<int>(sizeof(btVector3)), count, 0, 0) < 0 ||
      hull.vertices.size() < 4)
    return nullptr;
  // Filled when no surface is given: the points themselves are then the true surface. A caller
  // that passes shrunk points must pass the unshrunk surface too, or contacts would be taken from
  // the smaller hull.
  HullPolytope own;
  if (!surface) {
    std::vector<glm::dvec3> exact;
    for (int i = 0; i < count; ++i) exact.emplace_back(points[i].x(), points[i].y(), points[i].z());
    own = hullPolytope(Geometry::convexHullOf(exact));
  }
  // The caller's surface is copied, since the shape owns the one its user pointer refers to.
  HullPolytope kept = surface ? *surface : std::move(own);
  // A hull of 31 vertices keeps Bullet's linear scan; one of 32 gets the climbing shape.
  if (hull.vertices.size() < kClimbFromVertices)
    return std::make_shared<HullShape>(&hull.vertices[0], hull.vertices.size(), std::move(kept));
  return std::make_shared<ClimbingHullShape>(hull, std::move(kept));
}

// Input is ordered x, y, z, w, whereas the glm constructor takes w first: (0, 0, 2, 0) becomes w
// 0, z 1. A NaN or infinite component makes the length non-finite, so one test covers all four.
// The index serves the error text alone.
glm::quat convexPartRotation(const Physics::ConvexMeshPart& part, size_t index) {
  const glm::vec4& q = part.local_rotation_xyzw;
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!std::isfinite(length) || length < 1e-6f)
    throw std::invalid_argument(fmt::format("convex part {} local_rotation_xyzw must be a finite, non-zero quaternion", index));
  return glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
}

// One hull from points, or null when the points span no volume.
static std::shared_ptr<const ConvexMesh> cookHull(const std::vector<glm::vec3>& points,
                                                  const Physics::ConvexCookingOptions& options) {
  std::vector<glm::dvec3> input(points.begin(), points.end());
  Geometry::ConvexPolytope hull = Geometry::convexHullOf(input);
  if (hull.vertices.size() < 4) return nullptr;
  // The hull is rebuilt from the reduced vertices because the old polygons refer to vertices that
  // are gone. The kept points may turn out flat, hence the second count test.
  if (hull.vertices.size() > options.vertex_limit) {
    hull = Geometry::convexHullOf(reduceVertices(hull.vertices, options.vertex_limit));
    if (hull.vertices.size() < 4) return nullptr;
  }
  const std::optional<Geometry::SolidMass> solid = Geometry::solidOf(hull);
  if (!solid) return nullptr;

  auto mesh = std::make_shared<ConvexMesh>();
  for (const glm::dvec3& v : hull.vertices) mesh->vertices.emplace_back(v);
  mesh->polygon_indices = hull.polygon_indices;
  mesh->polygon_offsets = hull.polygon_offsets;
  // solidOf's mass is stored as the volume and its inertia as the unit inertia, so both stand for
  // density 1 and must be scaled by the real density.
  mesh->volume = static_cast<float>(solid->mass);
  mesh->center_of_mass = glm::vec3(solid->centre);
  mesh->unit_inertia = glm::mat3(solid->inertia);

  size_t largest_polygon = 0;
  for (size_t f = 0; f < mesh->numPolygons(); ++f)
    largest_polygon = std::max<size_t>(largest_polygon, mesh->polygon_offsets[f + 1] - mesh->polygon_offsets[f]);
  mesh->gpu_compatible = mesh->vertices.size() <= kGpuMaxVertices && largest_polygon <= kGpuMaxPolygonVertices;

  // The collision hull: shrunk by the margin, then rounded by what was shrunk.
  // Shrinking splits vertices where many faces meet (a hull of 255 vertices
  // can shrink to over 800); the shrunk hull is brought back within the
  // vertex limit.
  const std::vector<btVector3> exact = toBullet(hull.vertices);
  // Taken from the hull before shrinking, so contacts refer to the true faces whichever collision
  // shape is built below.
  const HullPolytope surface = hullPolytope(hull);
  btConvexHullComputer shrunk;
  const btScalar shrink = computeHull(shrunk, exact, kHullMargin);
  std::shared_ptr<btConvexHullShape> shape;
  if (shrink > 0 && shrunk.vertices.size() >= 4) {
    std::vector<btVector3> points(&shrunk.vertices[0], &shrunk.vertices[0] + shrunk.vertices.size());
    // The surplus comes from shrinking, not from the input, so it is reduced separately from the
    // exact hull; that one already meets the limit.
    if (points.size() > options.vertex_limit) {
      std::vector<glm::dvec3> shrunkVertices;
      for (const btVector3& p : points) shrunkVertices.emplace_back(p.x(), p.y(), p.z());
      points = toBullet(reduceVertices(shrunkVertices, options.vertex_limit));
    }
    shape = makeHullShape(points.data(), static_cast<int>(points.size()), &surface);
    // The margin is the shrink really applied, not kHullMargin. On a thin part clamped to 0.005, a
    // margin of 0.01 would hold contacts 0.005 outside the faces.
    if (shape) shape->setMargin(shrink);
  }
  // Taken when nothing could be shrunk or the shrunk points gave no shape. The exact hull is used
  // with zero margin, as any rounding would now reach beyond its faces.
  if (!shape) {
    shape = makeHullShape(exact.data(), static_cast<int>(exact.size()), &surface);
    shape->setMargin(0);
  }
  mesh->collision_margin = static_cast<float>(shape->getMargin());
  mesh->collision_shape = std::move(shape);
  return mesh;
}

// Returns one mesh per part in the same order, which buildCompound relies on to pair them by
// index. Bad input throws invalid_argument, a failed cook runtime_error; either way no meshes are
// returned, even if earlier parts succeeded.
std::vector<std::shared_ptr<const ConvexMesh>> cookConvexParts(const std::vector<Physics::ConvexMeshPart>& parts,
                                                               const Physics::ConvexCookingOptions& options) {
  if (parts.empty()) throw std::invalid_argument("create convex compound requires at least one part");
  if (options.vertex_limit < 8 || options.vertex_limit > 255)
    throw std::invalid_argument("convex vertex_limit must be in [8, 255]");
  // The default limit is 255, so asking for gpu_compatible without lowering vertex_limit throws
  // here.
  if (options.gpu_compatible && options.vertex_limit > 64)
    throw std::invalid_argument("GPU-compatible convex vertex_limit must be <= 64");
  std::vector<std::shared_ptr<const ConvexMesh>> meshes;
  meshes.reserve(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    const Physics::ConvexMeshPart& part = parts[i];
    if (part.vertices.size() <= 3)
      throw std::invalid_argument(fmt::format("convex part {} requires at least four vertices", i));
    if (!part.indices.empty() && part.indices.size() % 3 != 0)
      throw std::invalid_argument(fmt::format("convex part {} indices must contain triangles", i));
    for (uint32_t index : part.indices)
      if (index >= part.vertices.size())
        throw std::invalid_argument(fmt::format("convex part {} contains an out-of-range index", i));
    for (const glm::vec3& v : part.vertices)
      if (!isFinite(v)) throw std::invalid_argument(fmt::format("convex part {} contains a non-finite vertex", i));
    // Called for its check alone; the result is dropped and buildCompound computes it again.
    convexPartRotation(part, i);
    std::shared_ptr<const ConvexMesh> mesh = cookHull(part.vertices, options);
    if (!mesh) throw std::runtime_error(fmt::format("failed to cook convex part {}: its points span no volume", i));
    // The vertex limit is already at most 64 here, so what remains to fail is polygon size: a
    // pyramid over a flat 33-sided base has just 34 vertices, yet its base exceeds 32.
    if (options.gpu_compatible && !mesh->gpu_compatible)
      throw std::runtime_error(fmt::format("convex part is not GPU compatible: {}", i));
    meshes.push_back(std::move(mesh));
  }
  return meshes;
}

}  // namespace HX::Detail

namespace HX {

using Detail::ActorRecord;

namespace {

// Builds a compound actor from cooked parts; null (and nothing added) when a
// shape cannot be made.
std::shared_ptr<ActorRecord> buildCompound(Detail::BulletWorld& world, ActorType type,
                                           const std::vector<Physics::ConvexMeshPart>& parts,
                                           const std::vector<std::shared_ptr<const ConvexMesh>>& meshes,
                                           const glm::vec3& position, const glm::quat& rotation,
                                           const Physics::PhysicsMaterialDesc& material, uint32_t collision_group,
                                           float contact_offset, float rest_offset) {
  std::shared_ptr<const PhysicsMaterial> mat = world.materialForDesc(material);
  std::shared_ptr<ActorRecord> actor = world.createRigidActor(type, {position, glm::normalize(rotation)});
  for (size_t i = 0; i < parts.size(); ++i) {
    const PhysicsPose local{parts[i].local_position, Detail::convexPartRotation(parts[i], i)};
    // Keeps the contact offset at least 0.0001 above the rest offset: contact 0.02 with rest 0.05
    // becomes 0.0501.
    if (!world.attachShape(*actor, PhysicsGeometry::convexMesh(meshes[i], glm::vec3(1.0f), true), mat, local,
                           std::max(contact_offset, rest_offset + 0.0001f), rest_offset, false)) {
      // Parts attached before the failing one belong to this actor, so it is released as a whole.
      world.releaseActor(*actor);
      return nullptr;
    }
  }
  // Runs once, after the last part is attached, so that the collision shape covers the whole
  // compound.
  world.rebuildCollisionShape(*actor);
  world.writeCollisionGroup(*actor, collision_group);
  return actor;
}

// The quaternion need not be a unit one, since buildCompound normalises it; the length bound keeps
// that division away from zero.
void requireFinitePose(const glm::vec3& p, const glm::quat& q, const char* operation) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(q.x) ||
      !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w) || glm::length(q) < 1e-6f)
    throw std::invalid_argument(fmt::format("{}: position and rotation must be finite, rotation non-zero", operation));
}

}  // namespace

RigidDynamic PhysicsWorld::createDynamicConvexCompound(const std::vector<Physics::ConvexMeshPart>& parts,
                                                       const glm::vec3& position, const glm::quat& rotation,
                                                       float density, const Physics::ConvexCookingOptions& cooking,
                                                       const Physics::PhysicsMaterialDesc& material,
                                                       uint32_t collision_group, float contact_offset,
                                                       float rest_offset) {
  // Cooking and argument checks come before buildCompound, so bad input throws before an actor is
  // created.
  auto meshes = Detail::cookConvexParts(parts, cooking);
  requireFinitePose(position, rotation, "PhysicsWorld::createDynamicConvexCompound");
  Physics::requireDensity(density, "PhysicsWorld::createDynamicConvexCompound");
  Detail::BulletWorld& world = bullet();
  auto actor = buildCompound(world, ActorType::RIGID_DYNAMIC, parts, meshes, position, rotation, material,
                             collision_group, contact_offset, rest_offset);
  if (!actor) return {};
  // Mass is computed from the attached shapes, so it must follow buildCompound, and it is set
  // before the actor enters the world.
  world.applyMassProperties(*actor, Detail::computeMassProperties(actor->shapes, density));
  world.addActor(*actor);
  // Recorded after success only. These meshes do not pass through convex_mesh_cache, so creating
  // the same compound twice cooks it twice.
  world.convex_meshes.insert(world.convex_meshes.end(), meshes.begin(), meshes.end());
  return RigidDynamic(actor);
}

RigidStatic PhysicsWorld::createStaticConvexCompound(const std::vector<Physics::ConvexMeshPart>& parts,
                                                     const glm::vec3& position, const glm::quat& rotation,
                                                     const Physics::ConvexCookingOptions& cooking,
                                                     const Physics::PhysicsMaterialDesc& material,
                                                     uint32_t collision_group, float contact_offset, float rest_offset,
                                                     bool register_as_ground) {
  auto meshes = Detail::cookConvexParts(parts, cooking);
  requireFinitePose(position, rotation, "PhysicsWorld::createStaticConvexCompound");
  Detail::BulletWorld& world = bullet();
  auto actor = buildCompound(world, ActorType::RIGID_STATIC, parts, meshes, position, rotation, material,
                             collision_group, contact_offset, rest_offset);
  if (!actor) return {};
  world.addActor(*actor);
  world.convex_meshes.insert(world.convex_meshes.end(), meshes.begin(), meshes.end());
  RigidStatic result(actor);
  // Registered after addActor, when the actor is already part of the world.
  if (register_as_ground) registerGroundActor(result);
  return result;
}

std::shared_ptr<const ConvexMesh> PhysicsWorld::getOrCreateConvexMesh(std::shared_ptr<const Scene::MeshData> mesh,
                                                                      const Physics::ConvexCookingOptions& options) {
  if (!mesh) throw std::invalid_argument("convex collision mesh is null");
  Detail::BulletWorld& world = bullet();
  // Matches by mesh pointer and options, not by content: two equal meshes at different addresses
  // are cooked separately, and one mesh with two vertex limits gets two entries.
  for (const auto& entry : world.convex_mesh_cache)
    if (entry.mesh == mesh && entry.options == options) return entry.convex;
  Physics::ConvexMeshPart part;
  part.vertices = mesh->positions;
  part.indices = mesh->indices;
  // Throws on bad input before anything is stored, so a failed mesh leaves no entry. Messages name
  // it as part 0.
  auto cooked = Detail::cookConvexParts({part}, options);
  world.convex_meshes.push_back(cooked[0]);
  // The entry shares ownership of the source mesh, so its address cannot be reused by another mesh
  // and match by mistake.
  world.convex_mesh_cache.push_back({std::move(mesh), options, cooked[0]});
  return cooked[0];
}

// Counts pairs of mesh and options; hulls cooked for compounds are not included.
size_t PhysicsWorld::numCachedConvexMeshes() const { return bullet().convex_mesh_cache.size(); }

}  // namespace HX

namespace HX::Physics {

std::shared_ptr<Scene::MeshData> buildConvexCollisionMesh(const PhysicsShape& shape) {
  if (!shape) return nullptr;
  const PhysicsGeometry& geometry = shape.getGeometry();
  if (geometry.type != GeometryType::CONVEX_MESH || !geometry.convex_mesh) return nullptr;
  const ConvexMesh& hull = *geometry.convex_mesh;
  const PhysicsPose pose = shape.getLocalPose();
  auto out = std::make_shared<Scene::MeshData>();
  // Scale comes first, in the mesh frame, then the shape's local pose.
  const auto place = [&](uint32_t i) { return pose.apply(geometry.mesh_scale * hull.vertices[i]); };
  for (size_t f = 0; f < hull.numPolygons(); ++f) {
    const uint32_t begin = hull.polygon_offsets[f], end = hull.polygon_offsets[f + 1];
    if (end - begin < 3) continue;
    const glm::vec3 p0 = place(hull.polygon_indices[begin]);
    // A polygon of n vertices yields n - 2 triangles around its first vertex: five vertices a, b,
    // c, d, e give abc, acd and ade.
    for (uint32_t k = begin + 1; k + 1 < end; ++k) {
      const glm::vec3 p1 = place(hull.polygon_indices[k]);
      const glm::vec3 p2 = place(hull.polygon_indices[k + 1]);
      glm::vec3 n = glm::cross(p1 - p0, p2 - p0);
      const float length = glm::length(n);
      // A degenerate triangle keeps its near-zero normal, as dividing by its length could produce
      // NaN.
      if (length >= 1e-20f) n /= length;
      // Taken before the three vertices are pushed, so the second triangle gets indices 3, 4 and
      // 5.
      const uint32_t base = static_cast<uint32_t>(out->positions.size());
      for (const glm::vec3& p : {p0, p1, p2}) {
        out->positions.push_back(p);
        out->normals.push_back(n);
        out->uvs.emplace_back(0.0f, 0.0f);
      }
      out->indices.insert(out->indices.end(), {base, base + 1, base + 2});
    }
  }
  return out;
}

}  // namespace HX::Physics
