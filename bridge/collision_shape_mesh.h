#pragma once
// Display meshes of imported collision shapes (HX::Asset::CollisionGeomDesc),
// shared by the per-body fallback meshes of the visual asset and by the
// collision visuals of the physics bridge.
//
// A shape with from/to endpoints is a segment: its frame sits at the
// midpoint, turned so that +Z runs from `from_pos` to `to_pos`. Coinciding
// endpoints give the identity rotation and a zero-length shape. Otherwise the
// frame is the shape's own (`pos`, `quat`). Lengths are in the description's
// units; meshes come back in the shape's frame, built along +Z.

#include <optional>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "asset/articulation_desc.h"
#include "scene/mesh_data.h"

namespace HX::Bridge {

// Tessellation of the collision display meshes.
inline constexpr int kShapeSegments = 12;       // capsules and cylinders, around Z
inline constexpr int kSphereLongitudes = 12;
inline constexpr int kSphereLatitudes = 8;

struct ShapeFrame {
  Eigen::Vector3f centre = Eigen::Vector3f::Zero();
  Eigen::Quaternionf rotation = Eigen::Quaternionf::Identity();
  float length = 0.0f;  // |to - from| of an endpoint shape, else 0
};

// The shortest rotation taking +Z onto `direction` (unit, or zero for the
// identity). Nearly antiparallel directions (cosine below -0.99999) get a
// half turn about an axis in the XY plane.
Eigen::Quaternionf rotationFromZ(const Eigen::Vector3f& direction);

// Where the shape sits in its body's frame.
ShapeFrame shapeFrame(const HX::Asset::CollisionGeomDesc& geom);

// The shape's mesh in its own frame: capsule (radius size[0], cap-centre
// distance 2·size[1] or the endpoint length), cylinder likewise, sphere
// (radius size[0]), box (edges 2·size); an endpoint shape is a capsule when
// it is a CAPSULE and a cylinder of radius size[0] otherwise. CONVEX_MESH
// returns `convex` (null gives nullopt); an unknown type gives nullopt.
std::optional<HX::Scene::MeshData> buildShapeMesh(const HX::Asset::CollisionGeomDesc& geom,
                                                  const HX::Scene::MeshData* convex);

// Appends `part` to `into`: indices offset by the vertex count of `into`,
// then positions, normals, texture coordinates and indices. Tangents are
// appended while both sides have one per vertex, and cleared once either
// does not, so that every non-empty attribute list matches the positions.
void appendMesh(HX::Scene::MeshData& into, const HX::Scene::MeshData& part);

}  // namespace HX::Bridge
