#include "asset/mesh_hull.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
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

bool lexicalLess(const glm::dvec3& a, const glm::dvec3& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); }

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

// Polygon f's outward unit normal, finite always, and whether the polygon
// runs clockwise seen from outside. Newell's sum around the polygon's first
// corner keeps the digits that a polygon far smaller than its distance from
// the origin needs. A polygon of no area (corners that round to one line, as
// in a dense sphere) faces away from the hull's centre; so does a sliver
// that the hull computer's rounding turned over (its corners, given back
// exactly, wind the other way), which is then turned back.
struct FaceNormal {
  glm::dvec3 normal;
  bool clockwise = false;
};

FaceNormal outwardNormalOf(const ConvexPolytope& hull, size_t f, const glm::dvec3& centre) {
  const uint32_t begin = hull.polygon_offsets[f], end = hull.polygon_offsets[f + 1];
  const glm::dvec3& origin = hull.vertices[hull.polygon_indices[begin]];
  glm::dvec3 area(0.0), middle(0.0);
  for (uint32_t k = begin; k < end; ++k) {
    const uint32_t next = k + 1 < end ? k + 1 : begin;
    const glm::dvec3& a = hull.vertices[hull.polygon_indices[k]];
    area += glm::cross(a - origin, hull.vertices[hull.polygon_indices[next]] - origin);
    middle += a;
  }
  const glm::dvec3 outward = middle / double(end - begin) - centre;
  const auto unit = [](const glm::dvec3& v) -> std::optional<glm::dvec3> {
    const double length = glm::length(v);
    if (!(length > 0.0) || !std::isfinite(length)) return std::nullopt;
    return v / length;
  };
  if (const std::optional<glm::dvec3> n = unit(area)) {
    if (glm::dot(*n, outward) >= 0.0) return {*n, false};
    return {-*n, true};
  }
  if (const std::optional<glm::dvec3> n = unit(outward)) return {*n, false};
  return {{0.0, 0.0, 1.0}, false};
}

// A face of the hull of the points kept so far: its plane and its corners
// as indices into those points, ascending. The corners name the face across
// hulls: a face that an added point leaves in place keeps them.
struct Face {
  Plane plane;
  std::vector<uint32_t> corners;
};

std::vector<Face> facesOf(const std::vector<glm::dvec3>& kept) {
  const ConvexPolytope hull = HX::Geometry::convexHullOf(kept);
  // The hull's vertices are points of `kept`, exactly: found among them
  // sorted.
  std::vector<uint32_t> sorted(kept.size());
  for (uint32_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) { return lexicalLess(kept[a], kept[b]); });
  std::vector<uint32_t> keptIndex(hull.vertices.size());
  for (size_t v = 0; v < hull.vertices.size(); ++v) {
    keptIndex[v] = *std::lower_bound(sorted.begin(), sorted.end(), hull.vertices[v],
                                     [&](uint32_t a, const glm::dvec3& x) { return lexicalLess(kept[a], x); });
  }
  std::vector<Face> faces;
  faces.reserve(hull.numPolygons());
  for (size_t f = 0; f < hull.numPolygons(); ++f) {
    const uint32_t begin = hull.polygon_offsets[f], end = hull.polygon_offsets[f + 1];
    const glm::dvec3 area = areaVectorOf(hull, f);
    const double length = glm::length(area);
    if (!(length > 0.0)) continue;
    Face face;
    face.plane.normal = area / length;
    face.plane.offset = glm::dot(face.plane.normal, hull.vertices[hull.polygon_indices[begin]]);
    for (uint32_t k = begin; k < end; ++k) face.corners.push_back(keptIndex[hull.polygon_indices[k]]);
    std::sort(face.corners.begin(), face.corners.end());
    faces.push_back(std::move(face));
  }
  return faces;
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
  std::sort(corners.begin(), corners.end(), lexicalLess);
  std::vector<glm::dvec3> p;
  for (const glm::vec3& q : points) {
    if (std::binary_search(corners.begin(), corners.end(), glm::dvec3(q), lexicalLess)) p.emplace_back(q);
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
  // Each point outside the hull with its distance outside (the most of its
  // faces' planes) and the face that gives it. A point inside the hull stays
  // inside as the hull grows: it is dropped.
  struct Outside {
    size_t point;
    double distance;
    size_t face;
  };
  const double inside = 1e-12 * extent;
  std::vector<Face> faces = facesOf(kept);
  const auto measure = [&](Outside& o, const std::vector<size_t>* only) {
    const auto consider = [&](size_t f) {
      const double d = glm::dot(faces[f].plane.normal, p[o.point]) - faces[f].plane.offset;
      if (d > o.distance) o.distance = d, o.face = f;
    };
    if (only) {
      for (const size_t f : *only) consider(f);
    } else {
      o.distance = -std::numeric_limits<double>::infinity();
      for (size_t f = 0; f < faces.size(); ++f) consider(f);
    }
  };
  std::vector<Outside> outside;
  for (size_t i = 0; i < p.size(); ++i) {
    if (taken[i]) continue;
    Outside o{i, 0.0, 0};
    measure(o, nullptr);
    if (o.distance > inside) outside.push_back(o);
  }
  while (kept.size() < limit && !outside.empty()) {
    const auto farthest = std::max_element(outside.begin(), outside.end(),
                                           [](const Outside& a, const Outside& b) { return a.distance < b.distance; });
    const auto added = static_cast<uint32_t>(kept.size());
    kept.push_back(p[farthest->point]);
    outside.erase(farthest);
    // A point whose face stays keeps its distance to it and is measured
    // against the new faces (those at the added point) only; the others are
    // measured anew.
    std::vector<Face> grown = facesOf(kept);
    std::map<std::vector<uint32_t>, size_t> byCorners;
    std::vector<size_t> fresh;
    for (size_t f = 0; f < grown.size(); ++f) {
      byCorners.emplace(grown[f].corners, f);
      if (grown[f].corners.back() == added) fresh.push_back(f);
    }
    std::vector<std::optional<size_t>> stays(faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
      if (const auto it = byCorners.find(faces[f].corners); it != byCorners.end()) stays[f] = it->second;
    }
    faces = std::move(grown);
    size_t n = 0;
    for (Outside o : outside) {
      if (const std::optional<size_t> f = stays[o.face]) {
        o.face = *f;
        measure(o, &fresh);
      } else {
        measure(o, nullptr);
      }
      if (o.distance > inside) outside[n++] = o;
    }
    outside.resize(n);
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
  glm::dvec3 centre(0.0);
  for (const glm::dvec3& v : hull->vertices) centre += v;
  centre /= double(hull->vertices.size());
  for (size_t f = 0; f < hull->numPolygons(); ++f) {
    const uint32_t begin = hull->polygon_offsets[f], end = hull->polygon_offsets[f + 1];
    const FaceNormal face = outwardNormalOf(*hull, f, centre);
    const glm::vec3 normal(face.normal);
    const glm::vec3 first(hull->vertices[hull->polygon_indices[begin]]);
    for (uint32_t k = begin + 1; k + 1 < end; ++k) {
      glm::vec3 b(hull->vertices[hull->polygon_indices[k]]), c(hull->vertices[hull->polygon_indices[k + 1]]);
      if (face.clockwise) std::swap(b, c);
      for (const glm::vec3& p : {first, b, c}) {
        mesh.indices.push_back(static_cast<uint32_t>(mesh.positions.size()));
        mesh.positions.push_back(p);
        mesh.normals.push_back(normal);
      }
    }
  }
  return finishImportedMesh(std::move(mesh));
}

}  // namespace HX::Asset::Detail
