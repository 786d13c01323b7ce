#pragma once
// Primitives fitted to a mesh: an MJCF geom of a primitive kind that names a
// mesh takes its size and frame from the mesh, as MuJoCo's compiler fits it.
// The fit works in the mesh's principal frame, centred on its centre of mass
// with its moments descending along x, y, z (so a capsule's or cylinder's
// axis is the axis of least moment), the mass properties being those of the
// mesh asset's inertia mode. It starts from a box: by default the
// equivalent-inertia box (half sides b with b_i^2 = 3/2 (I_j + I_k - I_i)
// per unit mass), with <compiler fitaabb="true"> the mesh's bounding box in
// that frame. From the box's half sides (b0 <= b1 <= b2 for the inertia box):
//
//   kind        inertia box                      bounding box a
//   sphere      r = (b0 + b1 + b2) / 3           r = max(a)
//   capsule     r = (b0 + b1) / 2, h = b2 - r/2  r = max(a0, a1), h = a2 - r
//   cylinder    r = (b0 + b1) / 2, h = b2        r = max(a0, a1), h = a2
//   box         b                                a
//   ellipsoid   b                                a
//
// (h a half-length), every size then multiplied by the geom's fitscale.
// Lengths are those of the mesh (import units). Internal to the MJCF importer.

#include <optional>
#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "asset/mesh_inertia.h"
#include "scene/mesh_data.h"

namespace HX::Asset::Mjcf {

enum class FitKind { SPHERE, CAPSULE, CYLINDER, BOX, ELLIPSOID };

struct MeshFit {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // The fitted primitive: its MJCF size numbers (sphere radius; capsule and
  // cylinder radius and half-length; box and ellipsoid half extents) and
  // its frame in the mesh's frame (a capsule's or cylinder's axis its +Z).
  Eigen::Vector3f size = Eigen::Vector3f::Zero();
  Eigen::Vector3f pos = Eigen::Vector3f::Zero();
  Eigen::Quaternionf quat = Eigen::Quaternionf::Identity();
  // Set when there is no fit: why.
  std::string problem;
};

// The primitive of `kind` fitted to `mesh`, whose mass properties under its
// inertia mode are `mass`; `aabb` the compiler's fitaabb. A mesh without a
// usable mass or principal frame has no fit (`problem` says why).
MeshFit fitToMesh(FitKind kind, const HX::Scene::MeshData& mesh, const Detail::MeshMass& mass, bool aabb,
                  float fitscale);

}  // namespace HX::Asset::Mjcf
