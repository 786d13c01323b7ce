#pragma once
// MJCF assets: the <mesh> assets a model declares (file, scale, frame, hull
// bound, inertia mode), its materials' colours, and the meshes one import
// loads, each once per path, effective scale, frame and bound. Internal to
// the MJCF importer.

#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "asset/mesh_hull.h"
#include "asset/mesh_inertia.h"
#include "asset/mjcf/mjcf_compiler.h"
#include "asset/mjcf/mjcf_defaults.h"
#include "scene/mesh_data.h"

namespace HX::Asset {
struct ImportDiagnostics;  // asset/articulation_desc.h
}

namespace HX::Asset::Mjcf {

struct MeshAssetInfo {
  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
  // As the file gives it, relative to the mesh folder; absolute for a mesh
  // an included file declares that is found beside that file instead (see
  // readMeshAssets); empty for a mesh given inline.
  std::string file;
  std::string element;  // the <mesh> element for messages (describeElement)
  // Where else the mesh file was looked for (beside the included file that
  // declares it) when it is found in neither place; "" otherwise.
  std::string alsoSought;
  // A mesh given by its own vertex (and face, normal, texcoord) attributes,
  // unscaled, finished as every imported mesh is; without faces, its
  // vertices alone (positions, no indices), whose convex hull the mesh is.
  // Null for a mesh read from a file.
  std::shared_ptr<const HX::Scene::MeshData> inlineMesh;
  // What names an inline mesh in messages and in the mesh cache: "vertex
  // data of mesh '<name>' (line <n>)".
  std::string inlineSource;
  // Why no geom can use the mesh ("gives neither a file nor vertex data",
  // or MuJoCo's builtin meshes, which the importer does not generate);
  // empty for a usable mesh.
  std::string unusable;
  Eigen::Vector3f scale = Eigen::Vector3f::Ones();
  // The frame the mesh's vertices are given in (MuJoCo's refpos and
  // refquat, unit): a vertex v of the file is refQuat⁻¹ (v − refPos) in the
  // mesh's own frame, before `scale`.
  Eigen::Vector3f refPos = Eigen::Vector3f::Zero();
  Eigen::Quaternionf refQuat = Eigen::Quaternionf::Identity();
  // The most vertices of the mesh's convex hull (MuJoCo's maxhullvert), or
  // Detail::kUnboundedHull.
  size_t maxHullVertices = Detail::kUnboundedHull;
  Detail::MeshInertia inertia = Detail::MeshInertia::LEGACY;  // how its geoms weigh

  // Whether refpos or refquat move the mesh.
  bool moved() const { return refPos != Eigen::Vector3f::Zero() || std::abs(refQuat.w()) != 1.0f; }
};
using MeshAssets = std::unordered_map<std::string, MeshAssetInfo>;

// The mesh assets of every <asset> section by name (a nameless one by its
// file's stem; a nameless one without a file, which nothing can name, is
// skipped). As MuJoCo 4.0.1 finds them, a mesh file that an included file
// declares is read from the compiler's mesh folder when it is there, else
// from beside that included file. Two meshes of one name are refused (FileRefusal) naming it and
// both, as MuJoCo refuses them. refpos, refquat (three and four finite
// numbers, the quaternion not zero) and maxhullvert (-1 for no bound, or
// at least 4; through the mesh's classes) are read as MuJoCo reads them, and
// so is the inertia mode, which must be one of MuJoCo's words. An inline
// mesh's data is read as MuJoCo reads it and checked before use: vertex
// numbers finite, a multiple of 3 and at least 4 vertices; face indices
// integers, a multiple of 3, each naming a vertex; texcoord a multiple of
// 2, one pair per vertex; normal a multiple of 3 (normals not one per vertex
// are replaced by the faces', with a warning in `diagnostics`); vertices
// without faces must span a solid hull. A mesh giving both a file and vertex
// data is read from the file, as MuJoCo reads it, with a warning. Refuses
// (FileRefusal) data that fails those checks and an inertia mode that is not
// one of MuJoCo's words, not blank.
MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler,
                          ImportDiagnostics& diagnostics);

// Material colours by name: a material's rgba, its own or its class's, or
// MuJoCo's white when neither gives one. Textures and the other material
// attributes are not read.
using MaterialColours = std::unordered_map<std::string, Eigen::Vector4f>;
MaterialColours readMaterialColours(const XMLElement* root, const ClassTable& classes);

// A mesh of this import, in its own frame (refpos and refquat applied),
// scaled, with its mass properties by inertia mode, each computed once a
// geom's mass has needed it. A mesh given by vertices only is their convex
// hull, bounded by the asset's maxhullvert. An OBJ of several objects or
// groups is its first one's faces, as MuJoCo compiles it, with the hull of
// every vertex of the file as `hull` (so is one with vertices no face uses).
struct LoadedMesh {
  std::shared_ptr<HX::Scene::MeshData> data;
  // Under a maxhullvert, the bounded convex hull of a mesh with faces, and
  // for an OBJ whose (first object's) faces leave vertices of the file
  // unused the hull of every vertex of the file (bounded alike), as in
  // MuJoCo: what its geoms collide with and what inertia="convex" weighs.
  // Null otherwise.
  std::shared_ptr<HX::Scene::MeshData> hull;
  std::array<std::optional<Detail::MeshMass>, 4> masses;  // by Detail::MeshInertia
  // No mesh file holds `data` as it is (see MeshCache::carried): a visual of
  // it must carry `data`.
  bool ownData = false;

  // The mesh its geoms collide with.
  const std::shared_ptr<HX::Scene::MeshData>& collision() const { return hull ? hull : data; }
  // The mesh an inertia mode weighs.
  const HX::Scene::MeshData& weighed(Detail::MeshInertia mode) const {
    return mode == Detail::MeshInertia::CONVEX && hull ? *hull : *data;
  }
};

// The meshes one import has loaded, by normalised path, effective scale,
// frame and hull bound.
// What the mesh reader warns of goes to `diagnostics` (once per file), which
// must outlive the cache.
class MeshCache {
 public:
  MeshCache(float importScale, ImportDiagnostics& diagnostics) : importScale_(importScale), diagnostics_(diagnostics) {}

  // Where the asset's mesh comes from, for messages and as its cache key:
  // the path of its mesh file in the folder `assetDir`, normalised, or an
  // inline mesh's inlineSource.
  static std::string sourceOf(const std::string& assetDir, const MeshAssetInfo& asset);

  // The asset's mesh (its file's, or its inline one) moved into its own
  // frame and scaled by the asset's and the import's scale, made once per
  // import for each source, scale, frame and hull bound. A mesh file is read
  // by its case-insensitive extension: ".stl", ".obj" (one of vertices only
  // is their convex hull; of several objects or groups with faces, the
  // first one's, with one warning in `diagnostics` per file naming it and
  // how many are left out), or MuJoCo's binary ".msh" (loadMsh). Throws
  // std::runtime_error for an invalid scale, a mesh of vertices only that
  // have no convex hull with volume, and what the loader throws (naming the
  // asset's alsoSought too); a failed load is not kept, so the next geom
  // tries again. Refuses (FileRefusal) a mesh whose refpos, refquat and
  // scale place a vertex beyond single precision, as MuJoCo refuses it.
  LoadedMesh& load(const MeshAssetInfo& asset, const std::string& source);

  // Whether a visual of the asset must carry its mesh, no file holding it
  // as it is: an inline mesh, one moved by refpos or refquat, a binary .msh
  // file (which the visual's consumers do not read), an OBJ of vertices
  // only (isVerticesOnlyObj), an OBJ of several objects or groups with
  // faces, of which the mesh is the first (holdsSeveralObjObjects; both
  // looked at once per import and path). Known without loading the mesh.
  bool carried(const MeshAssetInfo& asset, const std::string& source);

 private:
  // carried() but for the OBJ of several objects, which load() knows.
  bool carriedAsIs(const MeshAssetInfo& asset, const std::string& source);
  bool verticesOnly(const std::string& path);

  float importScale_;
  ImportDiagnostics& diagnostics_;
  std::unordered_map<std::string, LoadedMesh> meshes_;
  std::unordered_map<std::string, bool> verticesOnly_;
  std::unordered_map<std::string, bool> severalObjects_;
  std::unordered_set<std::string> warnedObjects_;  // OBJ files whose left-out objects are warned of
};

}  // namespace HX::Asset::Mjcf
