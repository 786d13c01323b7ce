#pragma once
// Meshes a stage draws more than once (the point instances of one prototype,
// the instance proxies of one prototype's instances), read once and moved to
// each placement: the USD mesh importer and the USD scene backend both read
// their placements through this, each with its own reader.
//
// A repeated mesh is read once in its own frame (through the identity) and
// moved to each placement that is affine and keeps orientation (det > 0):
// there, moving gives what reading at the placement gives, up to rounding
// (flat normals follow the winding, tangent signs stay). Positions move as
// points, normals by the placement's normal matrix, tangents with the
// surface (then orthonormalised); the tangents are made again for the moved
// mesh unless the placement is a rotation times a uniform scale within 1e-3
// (the rounding of a half-precision orientation), under which MikkTSpace's
// result turns with the mesh to within that. Every other placement (a
// mirror, a projective matrix), a mesh that cannot be read in its own frame
// and a placement that carries the moved points past the float range are
// read at the placement, so the reader reports what is wrong there.
//
// Moving works on the mesh's distinct vertices (equal position, normal and
// tangent bits), each moved once and copied to the corners that share it:
// an unshared mesh (three vertices per triangle) costs its distinct points,
// not its corners, and the result is the same bit for bit.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "scene/mesh_data.h"
#include "scene/usd/usd_instancing.h"

namespace HX::Scene::Usd {

class RepeatedMeshes {
 public:
  // The placement's mesh. `read(transform)` reads the placed prim's mesh
  // through `transform` (the placement's world matrix, or the identity for
  // its own frame) with normals and tangents, empty when it cannot. The
  // meshes read in their own frame are kept until clear().
  template <class Read>
  MeshData load(const PlacedMesh& placed, Read&& read) {
    if (!repeated(placed) || !movable(placed.world)) return read(placed.world);
    const auto [local, fresh] = ownFrame(placed.prim);
    if (fresh) index(local, read(glm::dmat4(1.0)));
    if (local.mesh.positions.empty()) return read(placed.world);
    MeshData moved;
    if (!moveTo(local, placed.world, moved)) return read(placed.world);
    return moved;
  }

  void clear() { local_.clear(); }

 private:
  // A mesh read in its own frame and its distinct vertices.
  struct Local {
    MeshData mesh;
    std::vector<uint32_t> distinctOf;  // per vertex: its distinct vertex
    std::vector<uint32_t> firstOf;     // per distinct vertex: the first vertex that is it
  };

  // Drawn more than once: point-instanced, or an instance proxy.
  static bool repeated(const PlacedMesh& placed);
  // Affine with det > 0.
  static bool movable(const glm::dmat4& world);
  // The slot of the prim's mesh read in its own frame, and whether it was
  // made just now.
  std::pair<Local&, bool> ownFrame(const Prim& prim);
  // Keeps `mesh` in `local` with its distinct vertices.
  static void index(Local& local, MeshData mesh);
  // `local` moved to `world` into `out`; false when a point leaves the
  // float range.
  bool moveTo(const Local& local, const glm::dmat4& world, MeshData& out);

  std::unordered_map<std::string, Local> local_;  // by Prim::opinionsKey
  // The distinct vertices moved (positions, normals, tangents), kept
  // between calls for their storage.
  MeshData moved_;
};

}  // namespace HX::Scene::Usd
