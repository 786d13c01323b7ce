#include "foundation/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <LinearMath/btConvexHullComputer.h>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "foundation/solid_integrals.h"

namespace HX::Geometry {

namespace {

// The hull computer reads the points where they are (float or double
// coordinates, by the type of their x), so a large point set is not copied.
template <class Point>
ConvexPolytope hullOfPoints(std::span<const Point> points) {
  ConvexPolytope out;
  if (points.size() < 4 || points.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return out;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return out;
  }
  btConvexHullComputer hull;
  if (hull.compute(&points[0].x, static_cast<int>(sizeof(Point)), static_cast<int>(points.size()), 0, 0) < 0 ||
      hull.vertices.size() < 4) {
    return out;
  }
  // The computer returns its vertices rounded to a grid of 1/10216 of the
  // extent, which shrinks a box by about 1e-4 of its size; each vertex is
  // one of the input points, so it is put back where that point is: the
  // nearest input point within a few grid steps, found in the points sorted
  // by x.
  glm::dvec3 lo(points.front()), hi(points.front());
  for (const Point& p : points) lo = glm::min(lo, glm::dvec3(p)), hi = glm::max(hi, glm::dvec3(p));
  const double tolerance = 4.0 * std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z}) / 10216.0;
  std::vector<uint32_t> byX(points.size());
  for (std::size_t i = 0; i < byX.size(); ++i) byX[i] = static_cast<uint32_t>(i);
  std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) { return points[a].x < points[b].x; });
  out.vertices.reserve(static_cast<std::size_t>(hull.vertices.size()));
  for (int i = 0; i < hull.vertices.size(); ++i) {
    const glm::dvec3 v(hull.vertices[i].x(), hull.vertices[i].y(), hull.vertices[i].z());
    auto at = std::lower_bound(byX.begin(), byX.end(), v.x - tolerance,
                               [&](uint32_t k, double x) { return double(points[k].x) < x; });
    glm::dvec3 best = v;
    double bestDistance = 3.0 * tolerance * tolerance;
    for (; at != byX.end() && double(points[*at].x) <= v.x + tolerance; ++at) {
      const glm::dvec3 d = glm::dvec3(points[*at]) - v;
      if (glm::dot(d, d) < bestDistance) bestDistance = glm::dot(d, d), best = glm::dvec3(points[*at]);
    }
    out.vertices.push_back(best);
  }
  out.polygon_offsets.push_back(0);
  for (int f = 0; f < hull.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const btConvexHullComputer::Edge* e = first;
    do {
      out.polygon_indices.push_back(static_cast<uint32_t>(e->getSourceVertex()));
      e = e->getNextEdgeOfFace();
    } while (e != first);
    out.polygon_offsets.push_back(static_cast<uint32_t>(out.polygon_indices.size()));
  }
  return out;
}

}  // namespace

ConvexPolytope convexHullOf(const std::vector<glm::dvec3>& points) {
  return hullOfPoints(std::span<const glm::dvec3>(points));
}

ConvexPolytope convexHullOf(std::span<const glm::vec3> points) { return hullOfPoints(points); }

std::optional<SolidMass> solidOf(const ConvexPolytope& hull) {
  if (hull.vertices.empty()) return std::nullopt;
  // Tetrahedra from the vertices' mean, an interior point, over the fan
  // triangles of every polygon.
  glm::dvec3 ref(0.0);
  for (const glm::dvec3& v : hull.vertices) ref += v;
  ref /= static_cast<double>(hull.vertices.size());
  SolidIntegrals solid(ref);
  for (std::size_t f = 0; f < hull.numPolygons(); ++f) {
    const uint32_t begin = hull.polygon_offsets[f], end = hull.polygon_offsets[f + 1];
    const glm::dvec3& a = hull.vertices[hull.polygon_indices[begin]];
    for (uint32_t k = begin + 1; k + 1 < end; ++k) {
      solid.addTriangle(a, hull.vertices[hull.polygon_indices[k]], hull.vertices[hull.polygon_indices[k + 1]]);
    }
  }
  glm::dvec3 extent(0.0);
  for (const glm::dvec3& v : hull.vertices) extent = glm::max(extent, glm::abs(v - ref));
  const double scale = std::max({extent.x, extent.y, extent.z});
  const double volume = solid.volume();
  if (!(volume > 1e-9 * scale * scale * scale) || !std::isfinite(volume)) return std::nullopt;
  return SolidMass{volume, solid.centre(), solid.inertia()};
}

SolidMass combineSolids(const std::vector<SolidMass>& solids) {
  SolidMass total;
  glm::dvec3 moment(0.0);
  for (const SolidMass& s : solids) {
    total.mass += s.mass;
    moment += s.mass * s.centre;
  }
  if (!(total.mass > 0.0)) return SolidMass{};
  total.centre = moment / total.mass;
  for (const SolidMass& s : solids) {
    const glm::dvec3 d = s.centre - total.centre;
    total.inertia += s.inertia + s.mass * (glm::dmat3(glm::dot(d, d)) - glm::outerProduct(d, d));
  }
  return total;
}

}  // namespace HX::Geometry
