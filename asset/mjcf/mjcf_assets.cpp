#include "asset/mjcf/mjcf_assets.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "asset/attribute_numbers.h"
#include "asset/mesh_hull.h"
#include "asset/mesh_loader.h"
#include "asset/mesh_scale.h"
#include "asset/mesh_welding.h"
#include "asset/urdf_mesh_paths.h"

namespace HX::Asset::Mjcf {

namespace fs = std::filesystem;

namespace {

// The numbers of one list attribute of an inline mesh, any count: empty when
// absent or blank; refused for a token that does not convert and, for
// coordinates, a number that is not finite.
template <typename T>
std::vector<T> readInlineList(const XMLElement* m, const char* attribute) {
  const char* text = m->Attribute(attribute);
  if (Detail::isBlankText(text)) return {};
  constexpr bool kIntegers = std::is_same_v<T, int>;
  Detail::TokenList<T> list;
  if constexpr (kIntegers) {
    list = Detail::readAllIntegers(text);
  } else {
    list = Detail::readAllNumbers(text);
  }
  if (!list.badToken.empty()) {
    throw FileRefusal(fmt::format("{} has an invalid '{}': '{}' is not {}", describeElement(m), attribute,
                                  list.badToken, kIntegers ? "an integer" : "a number"));
  }
  if constexpr (!kIntegers) {
    for (size_t i = 0; i < list.values.size(); ++i) {
      if (!std::isfinite(list.values[i])) {
        throw FileRefusal(fmt::format("{} has an invalid '{}': its number {} ({}) is not finite", describeElement(m),
                                      attribute, i + 1, list.values[i]));
      }
    }
  }
  return std::move(list.values);
}

void requireMultiple(const XMLElement* m, const char* attribute, size_t count, size_t k) {
  if (count % k != 0) {
    throw FileRefusal(fmt::format("{} has {} numbers in '{}', not a multiple of {}", describeElement(m), count,
                                  attribute, k));
  }
}

// The mesh an asset gives by its vertex, face, normal and texcoord
// attributes, checked as MuJoCo checks them.
std::shared_ptr<const HX::Scene::MeshData> readInlineMesh(const XMLElement* m, ImportDiagnostics& diagnostics) {
  const std::vector<float> vertex = readInlineList<float>(m, "vertex");
  requireMultiple(m, "vertex", vertex.size(), 3);
  const size_t n = vertex.size() / 3;
  if (n < 4) throw FileRefusal(fmt::format("{} gives {} vertices; a mesh needs at least 4", describeElement(m), n));
  std::vector<glm::vec3> points(n);
  for (size_t i = 0; i < n; ++i) points[i] = {vertex[3 * i], vertex[3 * i + 1], vertex[3 * i + 2]};

  std::vector<float> normal = readInlineList<float>(m, "normal");
  requireMultiple(m, "normal", normal.size(), 3);
  if (!normal.empty() && normal.size() != vertex.size()) {
    // MuJoCo reads such a mesh; the normals cannot be told to their vertices.
    diagnostics.warnings.push_back(
        fmt::format("{} gives {} normals for {} vertices; its normals are computed from its faces",
                    describeElement(m), normal.size() / 3, n));
    normal.clear();
  }
  const std::vector<float> texcoord = readInlineList<float>(m, "texcoord");
  requireMultiple(m, "texcoord", texcoord.size(), 2);
  if (!texcoord.empty() && texcoord.size() != 2 * n) {
    throw FileRefusal(fmt::format("{} gives {} texture coordinates for {} vertices (one pair per vertex)",
                                  describeElement(m), texcoord.size() / 2, n));
  }
  const std::vector<int> face = readInlineList<int>(m, "face");
  requireMultiple(m, "face", face.size(), 3);
  if (face.size() > std::numeric_limits<uint32_t>::max()) {
    throw FileRefusal(fmt::format("{} has {} face indices, more than a mesh can index", describeElement(m),
                                  face.size()));
  }
  for (size_t k = 0; k < face.size(); ++k) {
    if (face[k] < 0 || static_cast<size_t>(face[k]) >= n) {
      throw FileRefusal(fmt::format("{}: face {} (counting from 0) names vertex {}; the mesh has {} vertices (0 to {})",
                                    describeElement(m), k / 3, face[k], n, n - 1));
    }
  }

  if (face.empty()) {
    // Vertices only: the mesh is their convex hull, as MuJoCo makes it.
    std::optional<HX::Scene::MeshData> hull = Detail::convexHullMesh(points);
    if (!hull) {
      throw FileRefusal(fmt::format(
          "{} gives vertices but no faces, and its {} vertices have no convex hull with volume (fewer than four "
          "distinct points, or all in one plane)",
          describeElement(m), n));
    }
    return std::make_shared<const HX::Scene::MeshData>(std::move(*hull));
  }
  // One vertex per face corner, welded when finished, so that faces without
  // given normals are shaded flat, as those of OBJ and STL files are.
  HX::Scene::MeshData corners;
  corners.positions.reserve(face.size());
  corners.indices.reserve(face.size());
  for (const int v : face) {
    const size_t i = static_cast<size_t>(v);
    corners.indices.push_back(static_cast<uint32_t>(corners.positions.size()));
    corners.positions.push_back(points[i]);
    if (!normal.empty()) {
      const glm::vec3 nv(normal[3 * i], normal[3 * i + 1], normal[3 * i + 2]);
      const float length = glm::length(nv);
      corners.normals.push_back(length > 0.0f ? nv / length : nv);
    }
    if (!texcoord.empty()) corners.uvs.emplace_back(texcoord[2 * i], texcoord[2 * i + 1]);
  }
  return std::make_shared<const HX::Scene::MeshData>(finishImportedMesh(std::move(corners)));
}

}  // namespace

MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler,
                          ImportDiagnostics& diagnostics) {
  MeshAssets meshes;
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("mesh"); m; m = m->NextSiblingElement("mesh")) {
      const char* file = m->Attribute("file");
      const char* name = m->Attribute("name");
      const bool inlineData = !Detail::isBlankText(m->Attribute("vertex"));
      std::string key = name && *name ? name : "";
      if (key.empty() && file && *file) key = fs::path(file).stem().string();
      if (key.empty()) continue;
      const char* cls = m->Attribute("class");
      const Attributes a(m, classChain(classes, cls ? cls : "", MESH));
      MeshAssetInfo info;
      if (file) {
        info.file = file;
        if (inlineData) {
          diagnostics.warnings.push_back(
              fmt::format("{} gives both a file and vertex data; the file is read, as MuJoCo reads it",
                          describeElement(m)));
        }
      } else if (inlineData) {
        info.inlineMesh = readInlineMesh(m, diagnostics);
        info.inlineSource = fmt::format("vertex data of mesh '{}' ({})", key, lineOf(m));
      } else if (const char* builtin = m->Attribute("builtin"); !Detail::isBlankText(builtin)) {
        info.unusable = fmt::format("is MuJoCo's builtin '{}' mesh, one the importer does not generate", builtin);
      } else {
        info.unusable = "gives neither a file nor vertex data";
      }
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

std::string MeshCache::sourceOf(const std::string& assetDir, const MeshAssetInfo& asset) {
  if (asset.inlineMesh) return asset.inlineSource;
  return (fs::path(assetDir) / asset.file).lexically_normal().string();
}

LoadedMesh& MeshCache::load(const MeshAssetInfo& asset, const std::string& source) {
  const Eigen::Vector3f s = asset.scale * importScale_;
  const std::string key = fmt::format("{}|{:.9g},{:.9g},{:.9g}", source, s.x(), s.y(), s.z());
  if (const auto it = meshes_.find(key); it != meshes_.end()) return it->second;
  if (!isUsableMeshScale(s)) {
    throw std::runtime_error(fmt::format("MJCF mesh has an invalid scale: {} {} {}", s.x(), s.y(), s.z()));
  }
  bool hull = false;
  auto data = asset.inlineMesh ? std::make_shared<HX::Scene::MeshData>(*asset.inlineMesh)
                               : std::make_shared<HX::Scene::MeshData>(Detail::loadCollisionMesh(
                                     source, "MJCF", Detail::FacelessMesh::CONVEX_HULL, &diagnostics_, &hull));
  scaleMesh(*data, s);  // a mirroring scale keeps the faces outward
  LoadedMesh loaded{std::move(data), {}, asset.inlineMesh != nullptr || hull};
  return meshes_.emplace(key, std::move(loaded)).first->second;
}

bool MeshCache::verticesOnly(const std::string& path) {
  const auto [it, added] = verticesOnly_.try_emplace(path, false);
  if (added) it->second = isVerticesOnlyObj(path);
  return it->second;
}

}  // namespace HX::Asset::Mjcf
