#include "asset/mjcf/mjcf_assets.h"

#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "asset/attribute_numbers.h"
#include "asset/mesh_scale.h"
#include "asset/urdf_mesh_paths.h"

namespace HX::Asset::Mjcf {

namespace fs = std::filesystem;

MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler) {
  MeshAssets meshes;
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("mesh"); m; m = m->NextSiblingElement("mesh")) {
      const char* file = m->Attribute("file");
      const char* name = m->Attribute("name");
      std::string key = name && *name ? name : "";
      if (key.empty() && file && *file) key = fs::path(file).stem().string();
      if (key.empty() || file == nullptr) continue;
      const char* cls = m->Attribute("class");
      const Attributes a(m, classChain(classes, cls ? cls : "", MESH));
      MeshAssetInfo info;
      info.file = file;
      if (const std::vector<float> s = a.list("scale"); s.size() >= 3) info.scale = {s[0], s[1], s[2]};
      info.inertia = compiler.meshInertia;
      if (const char* mode = a.text("inertia"); !Detail::isBlankText(mode)) {
        const std::optional<Detail::MeshInertia> m = Detail::meshInertiaFromWord(mode);
        if (!m) refuseAttribute(a.giver("inertia"), "inertia", "one of legacy, exact, convex, shell");
        info.inertia = *m;
      }
      meshes.insert_or_assign(std::move(key), std::move(info));
    }
  }
  return meshes;
}

MaterialColours readMaterialColours(const XMLElement* root, const ClassTable& classes) {
  MaterialColours colours;
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("material"); m; m = m->NextSiblingElement("material")) {
      const char* name = m->Attribute("name");
      if (name == nullptr || *name == '\0') continue;
      const char* cls = m->Attribute("class");
      const std::vector<float> rgba = Attributes(m, classChain(classes, cls ? cls : "", MATERIAL)).list("rgba");
      colours.insert_or_assign(name, rgba.size() >= 4 ? Eigen::Vector4f(rgba[0], rgba[1], rgba[2], rgba[3])
                                                      : Eigen::Vector4f::Ones());
    }
  }
  return colours;
}

std::string MeshCache::pathOf(const std::string& assetDir, const MeshAssetInfo& asset) {
  return (fs::path(assetDir) / asset.file).lexically_normal().string();
}

LoadedMesh& MeshCache::load(const MeshAssetInfo& asset, const std::string& fullPath) {
  const Eigen::Vector3f s = asset.scale * importScale_;
  const std::string key = fmt::format("{}|{:.9g},{:.9g},{:.9g}", fullPath, s.x(), s.y(), s.z());
  if (const auto it = meshes_.find(key); it != meshes_.end()) return it->second;
  if (!s.allFinite() || (s.array() == 0.0f).any()) {
    throw std::runtime_error(fmt::format("MJCF mesh has an invalid scale: {} {} {}", s.x(), s.y(), s.z()));
  }
  auto data = std::make_shared<HX::Scene::MeshData>(
      Detail::loadCollisionMesh(fullPath, "MJCF", Detail::FacelessMesh::CONVEX_HULL));
  scaleMesh(*data, s);  // a mirroring scale keeps the faces outward
  return meshes_.emplace(key, LoadedMesh{std::move(data), std::nullopt}).first->second;
}

}  // namespace HX::Asset::Mjcf
