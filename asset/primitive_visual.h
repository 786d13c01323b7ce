#pragma once
// Display meshes for visuals that a robot file gives as primitive shapes
// (boxes, spheres, cylinders, capsules, ellipsoids) instead of mesh files. The
// URDF and MJCF importers describe such a shape as a CollisionGeomDesc (its
// kind, size, pose and optional from/to segment, lengths already in import
// units) and hand it here to make the VisualGeomDesc carry the tessellated
// mesh, so that consumers need no mesh file for it.
//
// Internal to hx_asset. Nothing here prints or throws.

#include <map>
#include <memory>
#include <tuple>

#include "asset/articulation_desc.h"

namespace HX::Asset::Detail {

// Where a primitive sits in its body's frame: its centre, its orientation
// (a capsule's or cylinder's axis along the frame's +Z) and its axis length.
// A from/to shape sits at the segment's midpoint, turned from +Z onto the
// segment (kept as `quat` for a zero-length segment), its length the
// segment's; any other shape at `pos` and `quat`, its length 2 * size.y.
struct PrimitiveFrame {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  Eigen::Vector3f centre;
  Eigen::Quaternionf rotation;
  float length;
};
PrimitiveFrame primitiveFrame(const CollisionGeomDesc& shape);

// Gives `visual` the display mesh of `shape`: `mesh_data` a new mesh centred
// on the shape (a capsule's or cylinder's axis along the mesh's +Z), `pos`
// and `quat` its primitiveFrame, `scale` (1, 1, 1).
// The other fields (body, colour) stay as the caller set them. False, and
// `visual` untouched, for a CONVEX_MESH shape, which has no primitive to
// tessellate.
bool setPrimitiveDisplayMesh(const CollisionGeomDesc& shape, VisualGeomDesc& visual);

// The surface of the ellipsoid of semi-axes `radii` about the origin, its
// axes along the frame's: a UV sphere of `longitudes` columns (the last
// repeating the first) and `latitudes` rows from pole to pole, stretched by
// `radii`, with normals perpendicular to the stretched surface. Being an
// affine image of a convex polytope it is convex itself, so it serves as its
// own convex hull. `radii` positive, both counts at least 2.
HX::Scene::MeshData ellipsoidSurface(const Eigen::Vector3f& radii, int longitudes, int latitudes);

// Gives `visual` the display mesh of an ellipsoid whose semi-axes are
// `ellipsoid.size`, at `ellipsoid.pos` and `ellipsoid.quat`, as
// setPrimitiveDisplayMesh does for the other primitives.
void setEllipsoidDisplayMesh(const CollisionGeomDesc& ellipsoid, VisualGeomDesc& visual);

// The display meshes of one import, one per primitive kind and size: the
// visuals of every shape of one kind and size share one mesh, made (and
// finished with tangents) the first time it is asked for, so that a model of
// many alike geoms builds it once. A shared mesh is never modified once made
// (the description's meshes are immutable; their consumers copy them before
// placing or scaling them).
class PrimitiveDisplayMeshes {
 public:
  // As setPrimitiveDisplayMesh, with the shared mesh.
  bool set(const CollisionGeomDesc& shape, VisualGeomDesc& visual);
  // As setEllipsoidDisplayMesh, with the shared mesh.
  void setEllipsoid(const CollisionGeomDesc& ellipsoid, VisualGeomDesc& visual);

 private:
  // The shape's kind (a CollisionGeomDesc::Type, or kEllipsoid) and its
  // dimensions: sphere radius; box half extents; capsule and cylinder radius
  // and length; ellipsoid semi-axes.
  using Key = std::tuple<int, float, float, float>;
  static constexpr int kEllipsoid = -1;

  std::shared_ptr<HX::Scene::MeshData> meshOf(const Key& key);

  std::map<Key, std::shared_ptr<HX::Scene::MeshData>> meshes_;
};

}  // namespace HX::Asset::Detail
