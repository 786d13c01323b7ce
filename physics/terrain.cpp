// Static terrain: height fields and cooked triangle meshes with their cache.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "physics/detail/bullet_world.h"

namespace HX {

using Detail::ActorRecord;

// Turns height samples or triangle data into static rigid actors in the Bullet world. Both
// creators check their input before touching the world, fill a PhysicsGeometry, create an actor,
// attach the shape to it and only then add the actor and optionally register it as ground. If
// attaching fails the actor is released before it was ever added; the height field path then
// returns an empty handle, while the mesh path throws. Two lists on the world are shared state:
// the height fields made so far, and the cooked meshes, which later calls reuse.
RigidStatic PhysicsWorld::createStaticHeightField(const float* heights, int rows, int cols, float horizontal_scale,
                                                  const Physics::PhysicsMaterialDesc& material, UpAxis up_axis,
                                                  bool center, bool register_as_ground) {
  // Grid arithmetic in 64 bits: rows × cols may exceed 32 bits before the check.
  if (!heights || rows < 2 || cols < 2 || !std::isfinite(horizontal_scale) || horizontal_scale < 1e-8f ||
      static_cast<int64_t>(rows) * static_cast<int64_t>(cols) > 0x3FFFFFFF)
    throw std::invalid_argument("invalid heightfield dimensions or horizontal_scale");
  const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  float largest = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    // A NaN would slip past the maximum below, and an infinity would make the scale infinite, so
    // both are refused before any sample is converted.
    if (!std::isfinite(heights[i])) throw std::invalid_argument("heightfield heights must be finite");
    largest = std::max(largest, std::abs(heights[i]));
  }
  // Height per sample step, chosen so that the largest magnitude lands on 32767: with heights up
  // to 10, s is about 0.000305, so 10 becomes 32767 and 2.5 becomes 8192. A nearly flat field, at
  // most 0.000001 high, takes 1.0 and all its samples round to 0.
  const float s = largest > 0.000001f ? std::max(largest / 32767.0f, 1.5259022e-9f) : 1.0f;
  std::shared_ptr<ActorRecord> actor;
  std::shared_ptr<const PhysicsMaterial> mat = materialForDesc(material);

  // The sample grid has `cols` rows along local X and `rows` columns along
  // local Z; a Z-up field reverses the input rows so that they run along +Y
  // once the field is turned onto Z.
  auto field = std::make_shared<HeightField>();
  field->nb_rows = cols;
  field->nb_columns = rows;
  field->samples.resize(count);
  const bool z_up = up_axis == UpAxis::Z;
  // Starts inverted so that the first sample sets both bounds; the grid has at least four samples.
  int16_t lo = INT16_MAX, hi = INT16_MIN;
  for (int r = 0; r < rows; ++r) {
    const int column = z_up ? rows - 1 - r : r;
    for (int c = 0; c < cols; ++c) {
      const double q = std::round(static_cast<double>(heights[static_cast<size_t>(r) * cols + c]) / s);
      const int16_t sample = static_cast<int16_t>(std::clamp(q, -32768.0, 32767.0));
      // The index along local X runs fastest, so a column's `cols` samples are contiguous.
      field->samples[static_cast<size_t>(column) * cols + c] = sample;
      lo = std::min(lo, sample);
      hi = std::max(hi, sample);
    }
  }
  field->min_sample = lo;
  field->max_sample = hi;

  // Samples sit on the grid's corners, so 5 samples spaced 2 apart span 8, not 10.
  const float width = static_cast<float>(cols - 1) * horizontal_scale;
  const float depth = static_cast<float>(rows - 1) * horizontal_scale;
  const float a = center ? 0.5f * width : 0.0f;
  const float b = center ? 0.5f * depth : 0.0f;
  // The Z-up rotation is 90 degrees about X: local Y becomes world Z and local Z becomes world -Y.
  // With 3 rows at spacing 1, uncentred, input row 0 is stored in column 2, turns to y = -2, and
  // the depth of 2 brings it back to y = 0.
  const PhysicsPose pose = z_up ? PhysicsPose{glm::vec3(-a, depth - b, 0.0f), glm::quat(0.7071068f, 0.7071068f, 0.0f, 0.0f)}
                                : PhysicsPose{glm::vec3(-a, 0.0f, -b), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};

  PhysicsGeometry geometry;
  geometry.type = GeometryType::HEIGHT_FIELD;
  geometry.height_field = field;
  geometry.height_scale = s;
  geometry.row_scale = horizontal_scale;
  geometry.column_scale = horizontal_scale;

  Detail::BulletWorld& world = bullet();
  actor = world.createRigidActor(ActorType::RIGID_STATIC, pose);
  if (!world.attachShape(*actor, geometry, mat, PhysicsPose{}, 0.02f, 0.0f)) {
    world.releaseActor(*actor);
    return {};
  }
  world.addActor(*actor);
  RigidStatic result(actor);
  if (register_as_ground) registerGroundActor(result);
  // Recorded last, so a field whose shape could not be attached is not counted by
  // numHeightFields().
  world.height_fields.push_back(std::move(field));
  return result;
}

namespace {

// Welds vertices closer than `tolerance` (grid hashing at the tolerance);
// `remap` maps every input vertex to its kept vertex.
std::vector<glm::vec3> weldVertices(const std::vector<glm::vec3>& in, float tolerance, std::vector<uint32_t>& remap) {
  // Different cells may share a hash; that costs time only, since the map still compares whole
  // cells.
  struct CellHash {
    size_t operator()(const glm::i64vec3& c) const noexcept {
      return static_cast<size_t>(c.x * 73856093 ^ c.y * 19349663 ^ c.z * 83492791);
    }
  };
  // Holds kept vertices only, as indices into `out`. One cell can hold several, because its
  // diagonal is longer than the tolerance.
  std::unordered_multimap<glm::i64vec3, uint32_t, CellHash> grid;
  std::vector<glm::vec3> out;
  remap.resize(in.size());
  // The tolerance must be positive. With cells as wide as the tolerance, two points within it are
  // at most one cell apart on each axis, so the 27 cells around a point are enough to search.
  const double inv = 1.0 / tolerance;
  for (size_t i = 0; i < in.size(); ++i) {
    const glm::i64vec3 cell(std::floor(in[i].x * inv), std::floor(in[i].y * inv), std::floor(in[i].z * inv));
    uint32_t found = UINT32_MAX;
    for (int dx = -1; dx <= 1 && found == UINT32_MAX; ++dx)
      for (int dy = -1; dy <= 1 && found == UINT32_MAX; ++dy)
        for (int dz = -1; dz <= 1 && found == UINT32_MAX; ++dz) {
          auto [begin, end] = grid.equal_range(cell + glm::i64vec3(dx, dy, dz));
          for (auto it = begin; it != end; ++it)
            if (glm::length(out[it->second] - in[i]) <= tolerance) {
              found = it->second;
              break;
            }
        }
    // Vertices are compared with kept ones only, and the first match wins, not the nearest. At
    // tolerance 1, points at 0, 0.8 and 1.6 give two vertices: 0.8 joins 0, but 1.6 is too far
    // from 0 and is kept. The result therefore depends on input order.
    if (found == UINT32_MAX) {
      found = static_cast<uint32_t>(out.size());
      out.push_back(in[i]);
      grid.emplace(cell, found);
    }
    remap[i] = found;
  }
  return out;
}

// Cooks a validated mesh into Bullet's BVH triangle mesh.
std::shared_ptr<const TriangleMesh> cookTriangleMesh(const Scene::MeshData& mesh, float weld_tolerance) {
  for (const glm::vec3& v : mesh.positions)
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
      throw std::invalid_argument("triangle collision vertices must be finite");
  // Must precede the loop over triangles, which uses these indices to look up `remap`.
  for (uint32_t i : mesh.indices)
    if (i >= mesh.positions.size()) throw std::invalid_argument("triangle collision index out of range");
  // Stays empty when welding is off, which the triangle loop reads as "keep the original indices".
  std::vector<uint32_t> remap;
  const std::vector<glm::vec3> vertices =
      weld_tolerance > 0.0f ? weldVertices(mesh.positions, weld_tolerance, remap) : mesh.positions;
  auto cooked = std::make_shared<TriangleMesh>();
  cooked->vertices.reserve(vertices.size() * 3);
  for (const glm::vec3& v : vertices) cooked->vertices.insert(cooked->vertices.end(), {v.x, v.y, v.z});
  // Triangles that welding collapsed are dropped.
  for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
    uint32_t tri[3];
    for (int k = 0; k < 3; ++k) tri[k] = remap.empty() ? mesh.indices[t + k] : remap[mesh.indices[t + k]];
    // Also drops input triangles that repeat an index when welding is off.
    if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
    cooked->indices.insert(cooked->indices.end(), {static_cast<int>(tri[0]), static_cast<int>(tri[1]), static_cast<int>(tri[2])});
  }
  // Bullet cannot build a BVH without triangles.
  if (cooked->indices.empty())
    throw std::runtime_error("triangle mesh cooking failed: no triangle is left after welding (Bullet needs one)");
  // Bullet keeps pointers into these two vectors instead of copying them, so neither may be
  // resized from here on, and both must live as long as the shape.
  cooked->array = std::make_unique<btTriangleIndexVertexArray>(
      static_cast<int>(cooked->indices.size() / 3), cooked->indices.data(), 3 * static_cast<int>(sizeof(int)),
      static_cast<int>(vertices.size()), cooked->vertices.data(), 3 * static_cast<int>(sizeof(btScalar)));
  // The shape refers to the array in turn, which is why `cooked` owns both; `true` asks for
  // quantized BVH bounds.
  cooked->shape = std::make_shared<btBvhTriangleMeshShape>(cooked->array.get(), true);
  return cooked;
}

}  // namespace

namespace Detail {

// Checks presence and counts only; index range and finite vertices are checked when the mesh is
// cooked.
void requireTriangleMeshData(const Scene::MeshData* mesh) {
  if (!mesh || mesh->positions.size() < 3 || mesh->indices.empty() || mesh->indices.size() % 3 != 0 ||
      static_cast<uint64_t>(mesh->positions.size()) > 4294967295ull ||
      static_cast<uint64_t>(mesh->indices.size() / 3) > 4294967295ull)
    throw std::invalid_argument("triangle collision mesh requires vertices and triangle indices");
}

// Meshes match by pointer, not by content: equal data in two objects is cooked twice, and editing
// a mesh in place still returns the old shape. The GPU flag and leaf size only separate entries,
// as cooking does not use them.
std::shared_ptr<const TriangleMesh> cachedTriangleMesh(BulletWorld& world, std::shared_ptr<const Scene::MeshData> mesh,
                                                       bool gpu_compatible, uint32_t num_prims_per_leaf,
                                                       float weld_tolerance) {
  requireTriangleMeshData(mesh.get());
  for (const auto& entry : world.triangle_mesh_cache)
    if (entry.mesh == mesh && entry.gpu_compatible == gpu_compatible && entry.prims_per_leaf == num_prims_per_leaf &&
        entry.weld_tolerance == weld_tolerance)
      return entry.triangle_mesh;
  std::shared_ptr<const TriangleMesh> cooked = cookTriangleMesh(*mesh, weld_tolerance);
  // Reached only if cooking did not throw, so failures are not cached. The entry shares ownership
  // of the source mesh, so its address cannot be reused by another mesh while the entry exists.
  world.triangle_mesh_cache.push_back({std::move(mesh), gpu_compatible, num_prims_per_leaf, weld_tolerance, cooked});
  return cooked;
}

}  // namespace Detail

RigidStatic PhysicsWorld::createStaticTriangleMesh(std::shared_ptr<const Scene::MeshData> mesh,
                                                   const glm::vec3& position, const glm::quat& rotation,
                                                   const Physics::PhysicsMaterialDesc& material, bool gpu_compatible,
                                                   float contact_offset, float rest_offset, bool register_as_ground,
                                                   uint32_t num_prims_per_leaf, float weld_tolerance) {
  if (num_prims_per_leaf < 2 || num_prims_per_leaf > 15 || !std::isfinite(weld_tolerance) || weld_tolerance < 0.0f)
    throw std::invalid_argument(
        "triangle mesh cooking requires leaf size 2..15 and finite nonnegative weld tolerance");
  const bool finite_pose = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z) &&
                           std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
                           std::isfinite(rotation.w);
  // The rotation may be off unit length by less than 0.001 and is normalized when the actor is
  // created. The rest offset may be negative, but must lie below the contact offset.
  if (!finite_pose || std::abs(glm::length(rotation) - 1.0f) >= 0.001f || !std::isfinite(contact_offset) ||
      !std::isfinite(rest_offset) || !(rest_offset < contact_offset) || !(contact_offset > 0.0f))
    throw std::invalid_argument("invalid triangle mesh pose or contact offsets");
  Detail::requireTriangleMeshData(mesh.get());
  std::shared_ptr<const PhysicsMaterial> mat = materialForDesc(material);

  Detail::BulletWorld& world = bullet();
  PhysicsGeometry geometry;
  geometry.type = GeometryType::TRIANGLE_MESH;
  geometry.triangle_mesh =
      Detail::cachedTriangleMesh(world, std::move(mesh), gpu_compatible, num_prims_per_leaf, weld_tolerance);
  std::shared_ptr<ActorRecord> actor = world.createRigidActor(ActorType::RIGID_STATIC, {position, glm::normalize(rotation)});
  // Keeps at least 0.0001 between the offsets: contact 0.02 with rest 0.01995 becomes contact
  // 0.02005.
  if (!world.attachShape(*actor, geometry, mat, PhysicsPose{}, std::max(contact_offset, rest_offset + 0.0001f),
                         rest_offset)) {
    // The cooked mesh stays cached, so another attempt with the same arguments skips cooking.
    world.releaseActor(*actor);
    throw std::runtime_error("triangle mesh shape creation failed (Bullet)");
  }
  world.addActor(*actor);
  RigidStatic result(actor);
  if (register_as_ground) registerGroundActor(result);
  return result;
}

// Counts cache entries, so one mesh cooked with two weld tolerances counts twice.
uint64_t PhysicsWorld::numCachedTriangleMeshes() const { return bullet().triangle_mesh_cache.size(); }
size_t PhysicsWorld::numHeightFields() const { return bullet().height_fields.size(); }

}  // namespace HX
