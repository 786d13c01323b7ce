#include "asset/mesh_hull.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <glm/geometric.hpp>

#include "asset/mesh_welding.h"
#include "foundation/convex_hull.h"

namespace HX::Asset::Detail {
namespace {

uint32_t bitsOf(float v) {
  if (v == 0.0f) v = 0.0f;  // -0 and +0 are one position
  uint32_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

uint64_t hashOf(const glm::vec3& p) {
  uint64_t h = 1469598103934665603ull;
  for (int i = 0; i < 3; ++i) h = (h ^ bitsOf(p[i])) * 1099511628211ull;
  return h ^ (h >> 29);
}

bool samePosition(const glm::vec3& a, const glm::vec3& b) {
  return bitsOf(a.x) == bitsOf(b.x) && bitsOf(a.y) == bitsOf(b.y) && bitsOf(a.z) == bitsOf(b.z);
}

// The distinct positions in first-seen order, telling `seen(i, id)` the
// distinct index of every input position i.
template <class Seen>
std::vector<glm::vec3> distinctPositions(std::span<const glm::vec3> positions, Seen&& seen) {
  std::vector<glm::vec3> points;
  // Open addressing over indices into `points`, at most half full: four
  // bytes a slot, so n positions need 8n to 16n bytes here.
  constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  const size_t slots = std::bit_ceil(std::max<size_t>(2 * positions.size(), 16));
  std::vector<uint32_t> table(slots, kEmpty);
  const size_t mask = slots - 1;
  for (size_t i = 0; i < positions.size(); ++i) {
    const glm::vec3& p = positions[i];
    size_t slot = hashOf(p) & mask;
    while (table[slot] != kEmpty && !samePosition(points[table[slot]], p)) slot = (slot + 1) & mask;
    if (table[slot] == kEmpty) {
      table[slot] = static_cast<uint32_t>(points.size());
      points.push_back(p);
    }
    seen(i, table[slot]);
  }
  return points;
}

}  // namespace

DistinctPositions distinctPositionsOf(std::span<const glm::vec3> positions) {
  DistinctPositions out;
  out.ids.resize(positions.size());
  out.points = distinctPositions(positions, [&](size_t i, uint32_t id) { out.ids[i] = id; });
  return out;
}

namespace {

// The hull of the distinct points, with at least four faces; nullopt when
// the points have no hull with volume.
std::optional<HX::Geometry::ConvexPolytope> hullOf(std::span<const glm::vec3> points) {
  const std::vector<glm::vec3> distinct = distinctPositions(points, [](size_t, uint32_t) {});
  HX::Geometry::ConvexPolytope hull = HX::Geometry::convexHullOf(std::span<const glm::vec3>(distinct));
  if (hull.vertices.size() < 4 || hull.numPolygons() < 4) return std::nullopt;
  return hull;
}

}  // namespace

std::optional<HX::Scene::MeshData> convexHullTriangles(std::span<const glm::vec3> points) {
  const std::optional<HX::Geometry::ConvexPolytope> hull = hullOf(points);
  if (!hull) return std::nullopt;
  HX::Scene::MeshData out;
  out.positions.reserve(hull->vertices.size());
  for (const glm::dvec3& v : hull->vertices) out.positions.emplace_back(v);
  for (size_t f = 0; f < hull->numPolygons(); ++f) {
    const uint32_t begin = hull->polygon_offsets[f], end = hull->polygon_offsets[f + 1];
    for (uint32_t k = begin + 1; k + 1 < end; ++k) {
      out.indices.insert(out.indices.end(), {hull->polygon_indices[begin], hull->polygon_indices[k],
                                             hull->polygon_indices[k + 1]});
    }
  }
  return out;
}

std::optional<HX::Scene::MeshData> convexHullMesh(std::span<const glm::vec3> points) {
  const std::optional<HX::Geometry::ConvexPolytope> hull = hullOf(points);
  if (!hull) return std::nullopt;
  // One vertex per corner with its face's normal (one per polygon, so that
  // welding joins the corners of each face and keeps the hull's edges sharp).
  HX::Scene::MeshData mesh;
  for (size_t f = 0; f < hull->numPolygons(); ++f) {
    const uint32_t begin = hull->polygon_offsets[f], end = hull->polygon_offsets[f + 1];
    glm::dvec3 area(0.0);  // Newell: twice the polygon's area vector
    for (uint32_t k = begin; k < end; ++k) {
      const uint32_t next = k + 1 < end ? k + 1 : begin;
      area += glm::cross(hull->vertices[hull->polygon_indices[k]], hull->vertices[hull->polygon_indices[next]]);
    }
    const glm::vec3 normal(glm::normalize(area));
    const glm::vec3 first(hull->vertices[hull->polygon_indices[begin]]);
    for (uint32_t k = begin + 1; k + 1 < end; ++k) {
      for (const glm::vec3& p : {first, glm::vec3(hull->vertices[hull->polygon_indices[k]]),
                                 glm::vec3(hull->vertices[hull->polygon_indices[k + 1]])}) {
        mesh.indices.push_back(static_cast<uint32_t>(mesh.positions.size()));
        mesh.positions.push_back(p);
        mesh.normals.push_back(normal);
      }
    }
  }
  return finishImportedMesh(std::move(mesh));
}

}  // namespace HX::Asset::Detail
