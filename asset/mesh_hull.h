#pragma once
// Distinct vertex positions of a mesh, and the convex hull of a point set as
// a triangle mesh. MuJoCo takes the convex hull of a mesh given by vertices
// only (an OBJ without faces, an MJCF <mesh vertex> without face) as the mesh
// itself, and weighs a mesh under inertia="convex" by its hull: both build
// the hull here, from the distinct points only, so that a mesh read from STL
// (three vertices per face) costs the hull computer no more than its welded
// form.
//
// Positions are in the mesh's own units and frame. Never throws but
// std::bad_alloc.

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

// The hull's vertices (input points, exactly) and its faces as a triangle
// list wound counter-clockwise seen from outside, vertices shared between
// faces; no normals or texture coordinates. nullopt when the points have no
// hull with volume: fewer than four distinct points, all in one plane, or a
// point that is not finite.
std::optional<HX::Scene::MeshData> convexHullTriangles(std::span<const glm::vec3> points);

// The same hull as an imported mesh is returned: flat per-face normals
// (vertices split along the hull's edges), zero texture coordinates, welded,
// with tangents. nullopt as for convexHullTriangles.
std::optional<HX::Scene::MeshData> convexHullMesh(std::span<const glm::vec3> points);

}  // namespace HX::Asset::Detail
