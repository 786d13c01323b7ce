#pragma once
// Distinct vertex positions of a mesh, and the convex hull of a point set as
// a triangle mesh. MuJoCo takes the convex hull of a mesh given by vertices
// only (an OBJ without faces, an MJCF <mesh vertex> without face) as the mesh
// itself, and weighs a mesh under inertia="convex" by its hull: both build
// the hull here, from the distinct points only, so that a mesh read from STL
// (three vertices per face) costs the hull computer no more than its welded
// form.
//
// A hull may be bounded to at most `maxVertices` of its vertices (MJCF's
// maxhullvert). The bounded hull keeps the points MuJoCo's hull builder
// (qhull) picks where the choice is clear: it starts from a simplex of
// extreme points (the first points of least and greatest x, then those that
// span the largest area in x and y and the largest volume, as qhull chooses
// its initial simplex) and adds, one at a time, the point farthest outside
// the hull so far until the bound is reached. Which of several equally far
// points it takes is its own choice (the first in the input). Each added
// point measures the points still outside against the faces it makes (and
// anew those whose nearest face it removes), so a bound of B over a hull of
// H vertices takes some B H plane tests, and B hulls of at most B points.
//
// Positions are in the mesh's own units and frame. Never throws but
// std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/mesh_data.h"

namespace HX::Asset::Detail {

// The positions that differ (bit for bit, -0 and +0 being one), in the order
// of their first appearance, and for each input position the index of its
// distinct one.
struct DistinctPositions {
  std::vector<glm::vec3> points;
  std::vector<uint32_t> ids;  // one per input position
};
DistinctPositions distinctPositionsOf(std::span<const glm::vec3> positions);

// No bound on the vertices of a hull.
inline constexpr size_t kUnboundedHull = 0;

// The hull's vertices (input points, exactly) and its faces as a triangle
// list wound counter-clockwise seen from outside, vertices shared between
// faces; no normals or texture coordinates. nullopt when the points have no
// hull with volume: fewer than four distinct points, all in one plane, or a
// point that is not finite. `maxVertices` (at least 4, or kUnboundedHull)
// bounds the hull's vertices as above.
std::optional<HX::Scene::MeshData> convexHullTriangles(std::span<const glm::vec3> points,
                                                       size_t maxVertices = kUnboundedHull);

// The same hull as an imported mesh is returned: flat per-face normals
// (vertices split along the hull's edges), zero texture coordinates, welded,
// with tangents. Every normal is a finite unit vector facing out, also for
// faces the hull computer leaves with no area (dense or near-coincident
// points). nullopt as for convexHullTriangles.
std::optional<HX::Scene::MeshData> convexHullMesh(std::span<const glm::vec3> points,
                                                  size_t maxVertices = kUnboundedHull);

}  // namespace HX::Asset::Detail
