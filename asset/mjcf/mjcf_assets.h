#pragma once
// MJCF assets: the <mesh> assets a model declares (file, scale, inertia
// mode), its materials' colours, and the meshes one import loads, each once
// per path and effective scale. Internal to the MJCF importer.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <Eigen/Core>

#include "asset/mesh_inertia.h"
#include "asset/mjcf/mjcf_compiler.h"
#include "asset/mjcf/mjcf_defaults.h"
#include "scene/mesh_data.h"

namespace HX::Asset {
struct ImportDiagnostics;  // asset/articulation_desc.h
}

namespace HX::Asset::Mjcf {

struct MeshAssetInfo {
  std::string file;  // as the file gives it, relative to the mesh folder
  Eigen::Vector3f scale = Eigen::Vector3f::Ones();
  Detail::MeshInertia inertia = Detail::MeshInertia::LEGACY;  // how its geoms weigh
};
using MeshAssets = std::unordered_map<std::string, MeshAssetInfo>;

// The mesh assets of every <asset> section by name (a nameless one by its
// file's stem), a later one of a taken name replacing the earlier. Refuses
// (FileRefusal) an inertia mode that is not one of MuJoCo's words.
MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler);

// Material colours by name: a material's rgba, its own or its class's, or
// MuJoCo's white when neither gives one. Textures and the other material
// attributes are not read.
using MaterialColours = std::unordered_map<std::string, Eigen::Vector4f>;
MaterialColours readMaterialColours(const XMLElement* root, const ClassTable& classes);

// A mesh of this import with its mass properties by inertia mode, each
// computed once a geom's mass has needed it.
struct LoadedMesh {
  std::shared_ptr<HX::Scene::MeshData> data;
  std::array<std::optional<Detail::MeshMass>, 4> masses;  // by Detail::MeshInertia
};

// The meshes one import has loaded, by normalised path and effective scale.
// What the mesh reader warns of goes to `diagnostics` (once per file), which
// must outlive the cache.
class MeshCache {
 public:
  MeshCache(float importScale, ImportDiagnostics& diagnostics) : importScale_(importScale), diagnostics_(diagnostics) {}

  // The path of the asset's mesh file in the folder `assetDir`, normalised.
  static std::string pathOf(const std::string& assetDir, const MeshAssetInfo& asset);

  // The asset's mesh with its vertices scaled by the asset's and the
  // import's scale, loaded once per import for each path and scale. Throws
  // std::runtime_error for an invalid scale and what the loader throws; a
  // failed load is not kept, so the next geom tries again.
  LoadedMesh& load(const MeshAssetInfo& asset, const std::string& fullPath);

 private:
  float importScale_;
  ImportDiagnostics& diagnostics_;
  std::unordered_map<std::string, LoadedMesh> meshes_;
};

}  // namespace HX::Asset::Mjcf
