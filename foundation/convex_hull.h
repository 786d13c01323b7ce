#pragma once
// The convex hull of a point set as vertices and polygons, the solid it
// bounds, and the sum of solids placed in one frame. Shared by convex
// cooking in the physics and the robot importers that compute a body's mass
// from its hull colliders, so both agree on a hull's mass to rounding.
//
// Units are those of the points (volume length^3, unit-density inertia
// length^5). Double precision; never throws.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec3.hpp>

namespace HX::Geometry {

struct ConvexPolytope {
  std::vector<glm::dvec3> vertices;
  // Polygon i: polygon_indices[polygon_offsets[i] .. polygon_offsets[i + 1]),
  // counter-clockwise seen from outside.
  std::vector<uint32_t> polygon_indices;
  std::vector<uint32_t> polygon_offsets;  // numPolygons() + 1 entries
  std::size_t numPolygons() const { return polygon_offsets.empty() ? 0 : polygon_offsets.size() - 1; }
};

// The hull of the points (Bullet's hull computer); no vertices when there
// are fewer than four points or the computer fails. Non-finite points give
// no hull. The vertices are input points, exactly (the computer itself
// rounds them to a grid of 1/10216 of the extent, which is undone). The
// float form reads the points in place, as the double one does: the hull
// computer's own memory, some 460 bytes a hull vertex, is all it adds.
ConvexPolytope convexHullOf(const std::vector<glm::dvec3>& points);
ConvexPolytope convexHullOf(std::span<const glm::vec3> points);

// A solid in some frame: its mass (or volume at unit density), centre and
// inertia tensor about the centre.
struct SolidMass {
  double mass = 0.0;
  glm::dvec3 centre{0.0};
  glm::dmat3 inertia{0.0};
};

// Volume, centre and unit-density inertia of a hull; nullopt for a hull
// that is flat (volume below 1e-9 of its extent cubed) or non-finite.
std::optional<SolidMass> solidOf(const ConvexPolytope& hull);

// Total mass, the combined centre and the inertia about it (parallel axes).
// Mass 0 and the origin for an empty list or a total mass that is not
// positive.
SolidMass combineSolids(const std::vector<SolidMass>& solids);

}  // namespace HX::Geometry
