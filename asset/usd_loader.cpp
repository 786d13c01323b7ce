#include "asset/usd_loader.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <glm/glm.hpp>

#include "asset/mesh_welding.h"
#include "scene/usd/usd_shading.h"
#include "scene/usd/usd_stage.h"

namespace HX::Asset {
namespace {

using HX::Scene::MeshData;
using HX::Scene::Usd::Prim;
using FaceSet = std::unordered_set<std::size_t>;

// Per-mesh arrays as read from the prim; every index into them is checked.
struct MeshSource {
  std::vector<int32_t> counts;
  std::vector<int32_t> indices;
  std::vector<glm::vec3> points;
  std::vector<glm::vec3> normals;
  bool faceVaryingNormals = false;
  bool useNormals = false;
  std::vector<glm::vec2> st;
  std::vector<int32_t> stIndices;
  bool perCornerUvs = false;
  bool perPointUvs = false;
  bool useUvs = false;
  glm::dmat4 world{1.0};
  glm::dmat3 normalMatrix{1.0};
};

// One corner of a fan triangle into `mesh`; false when the corner's point
// cannot be read.
bool emitCorner(const MeshSource& src, std::size_t c, MeshData& mesh) {
  if (c >= src.indices.size()) return false;
  const int32_t p = src.indices[c];
  if (p < 0 || static_cast<std::size_t>(p) >= src.points.size()) return false;
  const std::size_t pi = static_cast<std::size_t>(p);
  // The stage view stores OpenUSD's row-vector matrix with m[i] its row i, so
  // glm's matrix * vector is exactly the row-vector product (p, 1) * M.
  const glm::dvec4 q = src.world * glm::dvec4(glm::dvec3(src.points[pi]), 1.0);
  const glm::dvec3 pos = q.w != 0.0 ? glm::dvec3(q) / q.w : glm::dvec3(q);
  mesh.positions.emplace_back(pos);
  if (src.useNormals) {
    const glm::vec3 n = src.faceVaryingNormals ? src.normals[c] : src.normals[pi];
    const glm::dvec3 w = src.normalMatrix * glm::dvec3(n);
    const double len = glm::length(w);
    mesh.normals.push_back(len > 1e-8 ? glm::vec3(w / len) : glm::vec3(0.0F, 1.0F, 0.0F));
  }
  if (src.useUvs) {
    glm::vec2 uv(0.0F);
    bool done = false;
    if (src.perCornerUvs) {
      std::optional<std::size_t> value = c;
      if (!src.stIndices.empty()) {
        value.reset();
        if (c < src.stIndices.size() && src.stIndices[c] >= 0) value = static_cast<std::size_t>(src.stIndices[c]);
      }
      if (value && *value < src.st.size()) {
        uv = src.st[*value];
        done = true;
      }
    }
    if (!done) {
      if (src.perPointUvs && pi < src.st.size()) {
        uv = src.st[pi];
      } else if (src.st.size() == 1) {
        uv = src.st.front();
      }
    }
    mesh.uvs.push_back(uv);
  }
  return true;
}

// The triangles of a mesh prim (all faces, or those in `faces`) in world
// space, welded, with normals, uvs and tangents; empty for an unusable mesh.
MeshData loadMeshData(const Prim& prim, const FaceSet* faces) {
  if (!prim.isValid() || !prim.isA("Mesh")) return {};
  MeshSource src;
  src.counts = prim.get<std::vector<int32_t>>("faceVertexCounts").value_or(std::vector<int32_t>{});
  src.indices = prim.get<std::vector<int32_t>>("faceVertexIndices").value_or(std::vector<int32_t>{});
  src.points = prim.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{});
  if (src.counts.empty() || src.indices.empty() || src.points.empty()) return {};
  src.world = prim.localToWorld();
  src.normalMatrix = glm::transpose(glm::inverse(glm::dmat3(src.world)));
  src.normals = prim.get<std::vector<glm::vec3>>("normals").value_or(std::vector<glm::vec3>{});
  const std::string normalsInterp = prim.metadataToken("normals", "interpolation").value_or("vertex");
  const bool stDefined = prim.hasProperty("primvars:st");
  std::string stInterp = "constant";
  if (stDefined) {
    src.st = prim.get<std::vector<glm::vec2>>("primvars:st").value_or(std::vector<glm::vec2>{});
    src.stIndices = prim.get<std::vector<int32_t>>("primvars:st:indices").value_or(std::vector<int32_t>{});
    stInterp = prim.metadataToken("primvars:st", "interpolation").value_or("constant");
  }

  // Face starts in 64 bits: hostile counts would overflow an int sum.
  std::vector<uint64_t> starts(src.counts.size());
  uint64_t sum = 0;
  uint64_t triangles = 0;
  for (std::size_t f = 0; f < src.counts.size(); ++f) {
    starts[f] = sum;
    const int32_t n = src.counts[f];
    if (n > 0) sum += static_cast<uint64_t>(n);
    if (n >= 3 && (faces == nullptr || faces->count(f) != 0)) triangles += static_cast<uint64_t>(n - 2);
  }
  if (sum > src.indices.size()) return {};

  const std::size_t cornerCount = src.indices.size();
  src.faceVaryingNormals = normalsInterp == "faceVarying" && src.normals.size() == cornerCount;
  src.useNormals = src.faceVaryingNormals || (!src.normals.empty() && src.normals.size() == src.points.size());
  src.perCornerUvs = stInterp == "faceVarying" || src.st.size() == cornerCount ||
                     (!src.stIndices.empty() && src.stIndices.size() == cornerCount);
  src.perPointUvs = !src.st.empty() && src.st.size() == src.points.size();
  src.useUvs = !src.st.empty();

  MeshData mesh;
  // Bounded by the index count already checked, so the reservation is sound.
  const std::size_t vertices = static_cast<std::size_t>(triangles) * 3;
  mesh.positions.reserve(vertices);
  mesh.indices.reserve(vertices);
  if (src.useNormals) mesh.normals.reserve(vertices);
  if (src.useUvs) mesh.uvs.reserve(vertices);
  for (std::size_t f = 0; f < src.counts.size(); ++f) {
    const int32_t n = src.counts[f];
    if (n < 3) continue;
    if (faces != nullptr && faces->count(f) == 0) continue;
    const std::size_t s = static_cast<std::size_t>(starts[f]);
    for (std::size_t k = 2; k < static_cast<std::size_t>(n); ++k) {
      const auto v = static_cast<uint32_t>(mesh.positions.size());
      if (!emitCorner(src, s, mesh) || !emitCorner(src, s + k - 1, mesh) || !emitCorner(src, s + k, mesh)) return {};
      mesh.indices.insert(mesh.indices.end(), {v, v + 1, v + 2});
    }
  }
  if (mesh.positions.empty()) return {};
  return finishImportedMesh(std::move(mesh));
}

Prim boundMaterial(const Prim& prim) { return HX::Scene::Usd::computeBoundMaterial(prim); }

// The first texture file at or below `prim`, depth first in child order. The
// search is iterative: shader trees can be deeper than the stack allows.
std::string findTextureInShaderNetwork(const Prim& prim, const std::string& usd_path) {
  if (!prim.isValid()) return {};
  std::vector<Prim> pending{prim};
  while (!pending.empty()) {
    const Prim p = std::move(pending.back());
    pending.pop_back();
    if (p.isA("Shader")) {
      if (const auto asset = HX::Scene::Usd::assetPathValue(p, "inputs:file")) {
        std::string path = !asset->resolved.empty() ? asset->resolved : asset->authored;
        if (path.empty()) return {};
        std::filesystem::path fsPath(path);
        if (fsPath.has_root_directory()) return path;
        for (char& ch : path) {
          if (ch == '\\') ch = '/';
        }
        return (std::filesystem::path(usd_path).parent_path() / path).string();
      }
    }
    const std::vector<Prim> children = p.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return {};
}

std::string connectedTexturePath(const Prim& material, const std::string& usd_path, const std::string& input) {
  if (!material.isValid()) return {};
  const Prim shader = HX::Scene::Usd::computeSurfaceSource(material);
  if (!shader.isValid() || !shader.hasProperty("inputs:" + input)) return {};
  const std::vector<Prim> sources = HX::Scene::Usd::connectedSourcePrims(shader, input);
  if (sources.empty()) return {};
  return findTextureInShaderNetwork(sources.front(), usd_path);
}

void assignMaterial(USDMeshInfo& info, const Prim& material, const std::string& usd_path,
                    ImportDiagnostics& diagnostics, std::unordered_set<std::string>& warned_materials) {
  if (!material.isValid()) return;
  info.material_path = material.path();
  info.diffuse_texture_path = connectedTexturePath(material, usd_path, "diffuseColor");
  info.normal_texture_path = connectedTexturePath(material, usd_path, "normal");
  if (info.diffuse_texture_path.empty() && warned_materials.insert(info.material_path).second) {
    diagnostics.warnings.push_back("USD diffuse texture was not found for " + info.material_path);
  }
}

void applyScale(MeshData& mesh, float scale) {
  for (glm::vec3& p : mesh.positions) p *= scale;
}

std::string primNameFromPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool usable(const MeshData& mesh) { return !mesh.positions.empty() && !mesh.indices.empty(); }

}  // namespace

USDImportResult USDLoader::parse(const std::string& usd_path, float scale) {
  std::error_code ec;
  if (!std::filesystem::exists(usd_path, ec)) throw std::runtime_error("USD file does not exist: " + usd_path);
  const HX::Scene::Usd::StagePtr stage = HX::Scene::Usd::Stage::open(usd_path);
  if (!stage) throw std::runtime_error("Failed to load USD scene: " + usd_path);

  USDImportResult result;
  std::unordered_set<std::string> warned;
  const auto finish = [&](USDMeshInfo info, MeshData mesh, const Prim& material) {
    if (scale != 1.0F) applyScale(mesh, scale);
    info.mesh_data = std::move(mesh);
    assignMaterial(info, material, usd_path, result.diagnostics, warned);
    result.meshes.push_back(std::move(info));
  };
  for (const Prim& prim : stage->traverse()) {
    if (!prim.isA("Mesh")) continue;
    const std::string& meshPath = prim.path();
    const std::size_t faceCount = prim.get<std::vector<int32_t>>("faceVertexCounts").value_or(std::vector<int32_t>{}).size();
    std::vector<char> claimed(faceCount, 0);
    int imported = 0;
    for (const Prim& child : prim.children()) {
      if (!child.isA("GeomSubset")) continue;
      const Prim material = boundMaterial(child);
      if (!material.isValid()) continue;
      FaceSet set;
      bool selectsFaces = false;
      for (const int32_t i : child.get<std::vector<int32_t>>("indices").value_or(std::vector<int32_t>{})) {
        if (i < 0) continue;
        selectsFaces = true;
        // Faces past the mesh select nothing; leaving them out keeps a
        // hostile index list from growing the set beyond the mesh.
        if (static_cast<std::size_t>(i) < faceCount) set.insert(static_cast<std::size_t>(i));
      }
      if (!selectsFaces) continue;
      MeshData mesh = loadMeshData(prim, &set);
      if (!usable(mesh)) {
        result.diagnostics.warnings.push_back("Skipped unsupported or empty USD material subset: " + child.path());
        continue;
      }
      for (const std::size_t f : set) claimed[f] = 1;
      USDMeshInfo info;
      info.prim_path = child.path();
      info.name = primNameFromPath(meshPath) + "_" + primNameFromPath(child.path());
      finish(std::move(info), std::move(mesh), material);
      ++imported;
    }
    if (imported == 0) {
      MeshData mesh = loadMeshData(prim, nullptr);
      if (!usable(mesh)) {
        result.diagnostics.warnings.push_back("Skipped unsupported or empty USD mesh: " + meshPath);
        continue;
      }
      USDMeshInfo info;
      info.prim_path = meshPath;
      info.name = primNameFromPath(meshPath);
      finish(std::move(info), std::move(mesh), boundMaterial(prim));
      continue;
    }
    FaceSet rest;
    for (std::size_t f = 0; f < faceCount; ++f) {
      if (claimed[f] == 0) rest.insert(f);
    }
    if (rest.empty()) continue;
    MeshData mesh = loadMeshData(prim, &rest);
    if (!usable(mesh)) {
      result.diagnostics.warnings.push_back("Skipped unsupported or empty USD unbound subset: " + meshPath);
      continue;
    }
    USDMeshInfo info;
    info.prim_path = meshPath;
    info.name = primNameFromPath(meshPath) + "_unbound";
    finish(std::move(info), std::move(mesh), boundMaterial(prim));
  }
  printImportDiagnostics("USDLoader", usd_path, result.diagnostics);
  return result;
}

std::vector<USDMeshInfo> USDLoader::loadMeshes(const std::string& usd_path, float scale) {
  return parse(usd_path, scale).meshes;
}

}  // namespace HX::Asset
