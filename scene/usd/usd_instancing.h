#pragma once
// Where a stage draws its meshes, instancing resolved: the list the USD mesh
// importer and the USD scene backend place meshes from.
//
// - Every Mesh prim of a traversal with instance proxies (instances entered,
//   as usd-core's Usd.TraverseInstanceProxies() does), at its own
//   local-to-world transform. A mesh inside an instance is an instance proxy
//   whose path is the instance's path and the prototype-relative path.
// - Every mesh a PointInstancer places: each instance i (its position in
//   protoIndices) draws the prototype protoIndices[i] (the i-th target of the
//   "prototypes" relationship), its meshes and nested point instancers, at
//   the prototype root's local transform, then scales[i], orientations[i]
//   (orientationsf when authored; the quaternion as authored, not
//   normalised, as usd-core's ComputeInstanceTransformsAtTime uses it) and
//   positions[i], then the instancer's local-to-world transform. Instances
//   whose id (ids[i], or i when ids is unauthored) is in invisibleIds or the
//   inactiveIds metadata are not drawn. Velocities, accelerations and
//   angular velocities do not apply at the default time, which is the only
//   time read. Such a mesh is named "<instancer path>[<i>]/<prototype
//   name><path below the prototype>" ("/World/Trees[3]/Oak/Leaves"), which no
//   prim path can be ('[' is no name character); nested instancers repeat
//   the pattern below it.
// - Nothing below a PointInstancer is drawn where it stands (its prototypes
//   usually lie there); a prototype elsewhere on the stage is also an
//   ordinary prim and is drawn where it stands too, as usd-core's renderers
//   draw it.
//
// What an instancer's arrays leave undecidable costs only what it spoils,
// with a warning naming the instancer: a positions array of another length
// than protoIndices, no prototypes, or ids of another length while
// invisible or inactive ids are authored, place nothing of that instancer;
// an instance naming no prototype, or whose position, scale or orientation
// is NaN or infinite, is not placed; scales or orientations longer than
// protoIndices give their first entries (as usd-core takes them), shorter
// ones are ignored (usd-core would read past their end). An instancer
// reached again through its own prototypes is not placed a second time.
//
// Flattening multiplies geometry, so point-instanced placements are bounded
// per stage: at most kMaxPointInstancedMeshes meshes and
// kMaxPointInstancedTriangles triangles (counted from faceVertexCounts).
// The first placements in drawing order are kept; a warning gives how many
// meshes and triangles the instancers would place and how many are placed.
// Meshes that are prims of the stage (instance proxies included) are not
// bounded: the stage already holds them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "scene/usd/usd_finite_values.h"
#include "scene/usd/usd_stage.h"

namespace HX::Scene::Usd {

inline constexpr std::size_t kMaxPointInstancedMeshes = 100000;
inline constexpr std::uint64_t kMaxPointInstancedTriangles = 10000000;

// One mesh where the stage draws it.
struct PlacedMesh {
  Prim prim;         // the Mesh prim whose data is drawn (a prototype's mesh when point-instanced)
  std::string path;  // prim.path(), or the placement's name for a point-instanced mesh
  // Local-to-world of the placement, OpenUSD's row-vector convention (as
  // Prim::localToWorld, which it equals unless point-instanced).
  glm::dmat4 world{1.0};
  bool pointInstanced = false;
  // When point-instanced: the instancer whose instance draws it (the
  // innermost one of nested instancers) and that instance's index.
  Prim instancer;
  std::size_t instance = 0;
};

struct MeshPlacements {
  std::vector<PlacedMesh> meshes;     // in drawing order: traversal order, instances in index order
  std::vector<std::string> warnings;  // about instancers and the bound, as met
};

// Reads the stage (its prim table caches what it reads); changes nothing.
MeshPlacements placeMeshes(Stage& stage);

// The value that keeps a placed mesh from being read, for messages. For a
// prim of the stage, nonFiniteGeometryValue. For a point-instanced mesh: NaN
// or inf in its points or texture coordinates; else, taking its points
// through the placement step by step (the prototype's own transforms, then
// the instance's scale, orientation and position, then the instancer's
// transform), the instancer's attribute whose value at the instance's index
// first carries a point past the float range ("/I.scales = (1e+30, 1, 1) at
// index 0"), or the mesh's "points" when the prototype's transforms or the
// instancer's do. Nothing when the placement carries every point within the
// float range.
std::optional<UnusableValue> unusablePlacementValue(const PlacedMesh& placed);

}  // namespace HX::Scene::Usd
