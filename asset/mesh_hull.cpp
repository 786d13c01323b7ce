#include "asset/mesh_hull.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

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

using HX::Geometry::ConvexPolytope;

// Each polygon's outward unit normal n and offset c (n . x = c on its plane).
struct Plane {
  glm::dvec3 normal;
  double offset;
};

// Twice polygon f's area vector (Newell's sum), outward.
glm::dvec3 areaVectorOf(const ConvexPolytope& hull, size_t f) {
  const uint32_t begin = hull.polygon_offsets[f], end = hull.polygon_offsets[f + 1];
  glm::dvec3 area(0.0);
  for (uint32_t k = begin; k < end; ++k) {
    const uint32_t next = k + 1 < end ? k + 1 : begin;
    area += glm::cross(hull.vertices[hull.polygon_indices[k]], hull.vertices[hull.polygon_indices[next]]);
  }
  return area;
}

std::vector<Plane> planesOf(const ConvexPolytope& hull) {
  std::vector<Plane> planes;
  planes.reserve(hull.numPolygons());
  for (size_t f = 0; f < hull.numPolygons(); ++f) {
    const uint32_t begin = hull.polygon_offsets[f];
    const glm::dvec3 area = areaVectorOf(hull, f);
    const double length = glm::length(area);
    if (!(length > 0.0)) continue;
    const glm::dvec3 n = area / length;
    planes.push_back({n, glm::dot(n, hull.vertices[hull.polygon_indices[begin]])});
  }
  return planes;
}

// The first point of `candidates` (indices into `points`) that maximises
// `measure`, and that measure.
template <class Measure>
std::pair<size_t, double> best(const std::vector<size_t>& candidates, Measure&& measure) {
  size_t at = candidates.front();
  double most = -1.0;
  for (const size_t i : candidates) {
    if (const double m = measure(i); m > most) most = m, at = i;
  }
  return {at, most};
}

// At most `limit` of the points that are `full`'s vertices, chosen as the
// header says, when the full hull has more.
std::vector<glm::dvec3> boundedHullPoints(const std::vector<glm::vec3>& points, const ConvexPolytope& full,
                                          size_t limit) {
  // The hull's vertices in the order of the points (the hull computer's
  // vertices are input points exactly).
  std::vector<glm::dvec3> corners(full.vertices);
  const auto lexical = [](const glm::dvec3& a, const glm::dvec3& b) {
    return a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z)));
  };
  std::sort(corners.begin(), corners.end(), lexical);
  std::vector<glm::dvec3> p;
  for (const glm::vec3& q : points) {
    if (std::binary_search(corners.begin(), corners.end(), glm::dvec3(q), lexical)) p.emplace_back(q);
  }
  glm::dvec3 lo = p.front(), hi = p.front();
  for (const glm::dvec3& q : p) lo = glm::min(lo, q), hi = glm::max(hi, q);
  const double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});

  // The initial simplex: the first points of least and greatest x; then,
  // among the points extreme along an axis (all points when those span
  // nothing), the one spanning the largest area with them in x and y, and
  // the one spanning the largest volume.
  std::vector<size_t> all(p.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<size_t> extremes;
  for (int axis = 0; axis < 3; ++axis) {
    size_t least = 0, most = 0;
    for (size_t i = 1; i < p.size(); ++i) {
      if (p[i][axis] < p[least][axis]) least = i;
      if (p[i][axis] > p[most][axis]) most = i;
    }
    extremes.insert(extremes.end(), {least, most});
  }
  std::vector<size_t> simplex = {extremes[0], extremes[1]};
  const auto area = [&](size_t i) {
    const glm::dvec3 a = p[simplex[1]] - p[simplex[0]], b = p[i] - p[simplex[0]];
    return std::abs(a.x * b.y - a.y * b.x);
  };
  const auto volume = [&](size_t i) {
    return std::abs(glm::dot(p[simplex[1]] - p[simplex[0]],
                             glm::cross(p[simplex[2]] - p[simplex[0]], p[i] - p[simplex[0]])));
  };
  const auto add = [&](auto&& measure, double scale) {
    auto [at, most] = best(extremes, measure);
    if (!(most > 1e-12 * scale)) at = best(all, measure).first;
    simplex.push_back(at);
  };
  add(area, extent * extent);
  add(volume, extent * extent * extent);

  std::vector<glm::dvec3> kept;
  std::vector<bool> taken(p.size(), false);
  for (const size_t i : simplex) {
    kept.push_back(p[i]);
    taken[i] = true;
  }
  std::vector<size_t> outside;
  for (size_t i = 0; i < p.size(); ++i) {
    if (!taken[i]) outside.push_back(i);
  }
  // A point inside the hull stays inside as the hull grows: it is dropped.
  const double inside = 1e-12 * extent;
  while (kept.size() < limit && !outside.empty()) {
    const std::vector<Plane> planes = planesOf(HX::Geometry::convexHullOf(kept));
    size_t farthest = 0;
    double distance = inside;
    size_t n = 0;
    for (const size_t i : outside) {
      double d = -std::numeric_limits<double>::infinity();
      for (const Plane& plane : planes) d = std::max(d, glm::dot(plane.normal, p[i]) - plane.offset);
      if (!(d > inside)) continue;
      if (d > distance) distance = d, farthest = i;
      outside[n++] = i;
    }
    outside.resize(n);
    if (outside.empty()) break;
    kept.push_back(p[farthest]);
    outside.erase(std::find(outside.begin(), outside.end(), farthest));
  }
  return kept;
}

// The hull of the distinct points, with at least four faces, bounded to
// `maxVertices` of them; nullopt when the points have no hull with volume.
std::optional<ConvexPolytope> hullOf(std::span<const glm::vec3> points, size_t maxVertices) {
  const std::vector<glm::vec3> distinct = distinctPositions(points, [](size_t, uint32_t) {});
  ConvexPolytope hull = HX::Geometry::convexHullOf(std::span<const glm::vec3>(distinct));
  if (hull.vertices.size() < 4 || hull.numPolygons() < 4) return std::nullopt;
  if (maxVertices != kUnboundedHull && hull.vertices.size() > maxVertices) {
    hull = HX::Geometry::convexHullOf(boundedHullPoints(distinct, hull, std::max<size_t>(maxVertices, 4)));
    if (hull.vertices.size() < 4 || hull.numPolygons() < 4) return std::nullopt;
  }
  return hull;
}

}  // namespace

std::optional<HX::Scene::MeshData> convexHullTriangles(std::span<const glm::vec3> points, size_t maxVertices) {
  const std::optional<HX::Geometry::ConvexPolytope> hull = hullOf(points, maxVertices);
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

std::optional<HX::Scene::MeshData> convexHullMesh(std::span<const glm::vec3> points, size_t maxVertices) {
  const std::optional<HX::Geometry::ConvexPolytope> hull = hullOf(points, maxVertices);
  if (!hull) return std::nullopt;
  // One vertex per corner with its face's normal (one per polygon, so that
  // welding joins the corners of each face and keeps the hull's edges sharp).
  HX::Scene::MeshData mesh;
  for (size_t f = 0; f < hull->numPolygons(); ++f) {
    const uint32_t begin = hull->polygon_offsets[f], end = hull->polygon_offsets[f + 1];
    const glm::vec3 normal(glm::normalize(areaVectorOf(*hull, f)));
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
