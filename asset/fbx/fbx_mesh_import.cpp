/*
 * Turns the mesh nodes of an FBX scene into static mesh records with their materials. loadMeshes
 * drives the work: for a mesh it reads and checks the geometry, collects the materials, then
 * triangulates and welds either one partition or the whole mesh and completes the missing
 * attributes. The check has to come before the weld, which tests no index itself. One set of
 * missing-texture reports is passed along for the whole load. transformMesh stands outside that
 * path and works on a mesh that is already completed.
 */
#include "asset/fbx/fbx_mesh_import.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "asset/fbx/fbx_loader.h"
#include "asset/fbx/fbx_scene_loading.h"
#include "asset/fbx/fbx_texture_paths.h"
#include "foundation/tangents.h"

namespace HX::Asset {

namespace FbxMeshImport {

namespace {

// Identity of one output vertex: position (scaled), normal, tangent, uv,
// control point, and the emitted-index count for geometries without normals
// (every corner its own vertex). Compared bit for bit, so 0.0 != -0.0.
struct MeshVertexKey {
  // Thirteen 4-byte words (3 position, 3 normal, 3 tangent, 2 uv, 1 control point, 1 emitted
  // count) leave no padding, so memcmp sees only bytes that were set.
  uint32_t words[13];
  bool operator==(const MeshVertexKey& o) const { return std::memcmp(words, o.words, sizeof(words)) == 0; }
};

struct MeshVertexKeyHash {
  size_t operator()(const MeshVertexKey& key) const {
    // Mixes a whole word per step, not a byte. It hashes the same bits that operator== compares,
    // so equal keys hash alike.
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a 64 offset basis
    for (const uint32_t w : key.words) {
      h ^= w;
      h *= 0x100000001B3ull;
    }
    return size_t(h);
  }
};

uint32_t bits(float f) {
  uint32_t u;
  // Copying the bytes is the defined way to view a float as an integer; a pointer cast would break
  // the aliasing rules.
  std::memcpy(&u, &f, 4);
  return u;
}

// Fills the fields of one texture role in a material record. With no texture connected the outputs
// are left untouched, so the record keeps its empty path and false flags.
void resolveTexture(const std::string& fbxPath, const Fbx::Document& doc, const Fbx::Object* texture,
                    const std::string& material, const char* role, MissingTextureReports& reported,
                    std::string& path, bool& has, bool& embedded) {
  if (!texture) return;
  const Fbx::TextureView view = Fbx::readTexture(doc, *texture);
  bool missing = false;
  path = resolveTexturePath(fbxPath, view, &missing);
  has = !path.empty();
  embedded = !view.embedded.empty();
  // The path stays in the record (the renderer may be given the file
  // later); the user is told once that it is not there now.
  if (missing && reported.insert(material + '\0' + path).second)
    std::cerr << fmt::format(
        "FBX warning: material '{}' of '{}' names {} texture '{}', which exists nowhere near the file and is not "
        "embedded.\n",
        material, fbxPath, role, path);
}

}  // namespace

std::vector<FBXMaterialInfo> materialInfosForMesh(const std::string& fbxPath, const Fbx::Document& doc,
                                                  const Fbx::Object& mesh, MissingTextureReports& reported) {
  const std::vector<const Fbx::Object*> slots = Fbx::meshMaterials(mesh);
  std::vector<FBXMaterialInfo> infos;
  infos.reserve(slots.size());
  for (const Fbx::Object* material : slots) {
    // Null slots add no record, so `infos` can be shorter than the slot list: slots {A, null, B}
    // give records {A, B}, and slot 2 becomes record 1.
    if (!material) continue;
    FBXMaterialInfo& info = infos.emplace_back();
    info.name = material->name();
    const Fbx::MaterialView m = Fbx::readMaterial(*material);
    const float f = float(m.diffuseFactor);
    // The factor is folded into the colour but not into alpha: 0.8 with a factor of 0.5 is stored
    // as 0.4.
    info.diffuse_color = {float(m.diffuseColor.x) * f, float(m.diffuseColor.y) * f, float(m.diffuseColor.z) * f, 1.0f};
    resolveTexture(fbxPath, doc, Fbx::materialTexture(*material, Fbx::TextureSlot::DIFFUSE), info.name, "diffuse",
                   reported, info.diffuse_texture_path, info.has_diffuse_texture, info.has_embedded_diffuse_texture);
    resolveTexture(fbxPath, doc, Fbx::materialTexture(*material, Fbx::TextureSlot::NORMAL), info.name, "normal",
                   reported, info.normal_texture_path, info.has_normal_texture, info.has_embedded_normal_texture);
  }
  return infos;
}

Fbx::GeometryData readCheckedGeometry(const Fbx::Document& doc, const Fbx::Object& mesh, const std::string& meshName) {
  Fbx::GeometryData g;
  try {
    // Only ParseError is reworded with the mesh name; other exceptions pass through unchanged.
    g = Fbx::readGeometry(doc, Fbx::meshGeometry(mesh));
  } catch (const Fbx::ParseError& e) {
    throw std::runtime_error(fmt::format("FBX mesh '{}' has malformed geometry: {}", meshName, e.what()));
  }
  // A bad index comes back as text in the result, not as an exception, so it has to be tested
  // before `g` is used.
  if (!g.badIndex.empty())
    throw std::runtime_error(fmt::format("FBX mesh '{}' has an out-of-range index: {}", meshName, g.badIndex));
  const std::pair<const char*, const Fbx::CornerAttribute*> arrays[] = {
      {"Vertices", &g.positions}, {"Normals", &g.normals}, {"Tangents", &g.tangents}, {"UV", &g.uvs}};
  for (const auto& [name, attribute] : arrays) {
    // The position counts single numbers, not vectors: element 7 of Vertices is the y of control
    // point 2, since 7 = 2 * 3 + 1.
    const size_t bad = firstNonFinite(attribute->values);
    if (bad < attribute->values.size())
      throw std::runtime_error(fmt::format("FBX mesh '{}' has a non-finite value in {}: {} at element {}", meshName,
                                           name, attribute->values[bad], bad));
  }
  return g;
}

// Walks the fans and looks each corner up in a hash table of vertices made so far. The table lives
// for one call, so matching corners of two separate calls do not share a vertex.
void triangulateAndWeld(const Fbx::GeometryData& g, size_t first, size_t last, float scale, HX::Scene::MeshData& out,
                        std::vector<int32_t>* vertexControlPoints) {
  const bool hasNormals = g.normals.present(), hasTangents = g.tangents.present(), hasUvs = g.uvs.present();
  if (!g.positions.present()) return;
  // Sized for the control points, but never beyond the corners in range: a
  // mesh split into many small partitions must not pay for the whole
  // geometry once per partition.
  size_t corners = 0;
  // The second bound also covers a geometry without partitions, where a caller's `P - 1` wraps to
  // the largest size_t and the loop must still not run.
  for (size_t j = first; j <= last && j < g.partitions.size(); ++j)
    for (const Fbx::Polygon& polygon : g.partitions[j]) corners += polygon.cornerCount;
  if (corners == 0) return;
  std::unordered_map<MeshVertexKey, uint32_t, MeshVertexKeyHash> weld;
  weld.max_load_factor(1.0f);
  weld.rehash(std::max<size_t>(1, std::min(g.positions.values.size() / 3, corners)));
  const auto emit = [&](uint32_t c) {
    const int32_t cp = g.positions.indices[c];
    const double* p = g.positions.at(c);
    // Narrowed to float and scaled before the key is built, so welding compares exactly the values
    // that are stored.
    const glm::vec3 position{float(p[0]) * scale, float(p[1]) * scale, float(p[2]) * scale};
    glm::vec3 normal(0.0f), tangent(0.0f);
    glm::vec2 uv(0.0f);
    if (hasNormals) normal = glm::vec3(float(g.normals.at(c)[0]), float(g.normals.at(c)[1]), float(g.normals.at(c)[2]));
    if (hasTangents)
      tangent = glm::vec3(float(g.tangents.at(c)[0]), float(g.tangents.at(c)[1]), float(g.tangents.at(c)[2]));
    if (hasUvs) uv = glm::vec2(float(g.uvs.at(c)[0]), float(g.uvs.at(c)[1]));
    // Without normals the last word is the running index count, which differs at every emit and so
    // prevents sharing. A quad then yields 6 vertices for its two triangles; with normals, and
    // four distinct corners, it yields 4.
    const MeshVertexKey key{{bits(position.x), bits(position.y), bits(position.z), bits(normal.x), bits(normal.y),
                             bits(normal.z), bits(tangent.x), bits(tangent.y), bits(tangent.z), bits(uv.x), bits(uv.y),
                             uint32_t(cp), hasNormals ? 0u : uint32_t(out.indices.size())}};
    // The size is taken before the push below, so it is the number the new vertex will get. For a
    // known key the stored number is kept and reused.
    const auto [it, inserted] = weld.try_emplace(key, uint32_t(out.positions.size()));
    if (inserted) {
      // The arrays grow together, one entry per new vertex, so that one index addresses all the
      // attributes present.
      out.positions.push_back(position);
      if (hasNormals) out.normals.push_back(normal);
      if (hasTangents) out.tangents.emplace_back(tangent, 1.0f);
      if (hasUvs) out.uvs.push_back(uv);
      if (vertexControlPoints) vertexControlPoints->push_back(cp);
    }
    out.indices.push_back(it->second);
  };
  // A fan in the file's winding, (f, f+1, f+2), (f, f+2, f+3), ..., for
  // polygons of any corner count; the corners are generated, not buffered.
  for (size_t j = first; j <= last && j < g.partitions.size(); ++j) {
    for (const Fbx::Polygon& polygon : g.partitions[j]) {
      const uint32_t f = polygon.firstCorner;
      // Polygons with fewer than three corners fail the test at once. A pentagon with f = 10 gives
      // (10, 11, 12), (10, 12, 13), (10, 13, 14).
      for (uint32_t k = 1; k + 1 < polygon.cornerCount; ++k) {
        emit(f);
        emit(f + k);
        emit(f + k + 1);
      }
    }
  }
}

bool transformMesh(HX::Scene::MeshData& mesh, glm::mat4 a) {
  // glm indexes column first, so a[column][3] is the bottom row; resetting it to (0, 0, 0, 1)
  // keeps the map affine.
  a[0][3] = a[1][3] = a[2][3] = 0.0f;
  a[3][3] = 1.0f;
  const glm::mat3 a3(a);
  const float det = glm::determinant(a3);
  // Tested before the inverse, which divides by the determinant, and before any vertex is changed.
  if (!std::isfinite(det) || det == 0.0f) return false;
  // Inverse transpose as cofactor x sign(det): normals keep their side.
  const glm::mat3 normalMatrix = glm::transpose(glm::inverse(a3)) * std::abs(det);
  for (glm::vec3& p : mesh.positions) p = glm::vec3(a * glm::vec4(p, 1.0f));
  for (glm::vec3& n : mesh.normals) {
    const glm::vec3 moved = normalMatrix * n;
    const float length = glm::length(moved);
    n = length > 1e-8f ? moved / length : glm::vec3(0, 1, 0);
  }
  if (mesh.tangents.size() == mesh.positions.size()) {
    for (size_t i = 0; i < mesh.tangents.size(); ++i) {
      // Reads the normals already moved by the loop above, so that loop has to run first.
      const glm::vec3 n = i < mesh.normals.size() ? mesh.normals[i] : glm::vec3(0, 1, 0);
      glm::vec3 t = a3 * glm::vec3(mesh.tangents[i]);
      // Removes the part of the tangent along the normal. A tangent nearly parallel to the normal
      // leaves almost nothing, and the length test below then avoids dividing by it.
      t -= n * glm::dot(t, n);
      const float length = glm::length(t);
      t = length > 1e-8f ? t / length : glm::vec3(1, 0, 0);
      mesh.tangents[i] = glm::vec4(t, mesh.tangents[i].w);
    }
  }
  return true;
}

void completeMesh(HX::Scene::MeshData& mesh, bool fileTangents) {
  // Runs first so that the tangent step finds normals and uvs in place.
  mesh.fillMissingAttributes();
  if (fileTangents)
    HX::Geometry::orthonormalizeTangents(mesh);
  else
    HX::Geometry::computeTangents(mesh);
}

}  // namespace FbxMeshImport

namespace {

// "Skin Mat" -> "Skin_Mat"; nothing left -> "material_<j>".
std::string partitionSuffix(const std::vector<const Fbx::Object*>& slots, size_t j) {
  // More partitions than slots: the suffix is empty, and the caller's name ends in its underscore.
  if (j >= slots.size()) return "";
  std::string s;
  if (slots[j]) {
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    for (const char c : slots[j]->name()) s.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    const size_t b = s.find_first_not_of('_');
    // Trims underscores at both ends but keeps inner ones: "__Skin_Mat_" has b = 2 and last = 9,
    // so 8 characters remain, "Skin_Mat".
    s = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of('_') - b + 1);
  }
  return s.empty() ? fmt::format("material_{}", j) : s;
}

}  // namespace

std::vector<FBXStaticMeshInfo> FBXLoader::loadMeshes(const std::string& path, float scale) {
  requireFbxScale(scale);
  using namespace FbxMeshImport;
  const std::unique_ptr<Fbx::Scene> scene = loadSceneOrThrow(path, FbxLoadFlags::kMeshes);
  const Fbx::Document& doc = scene->document();
  std::vector<FBXStaticMeshInfo> result;
  result.reserve(size_t(scene->getMeshCount()));
  MissingTextureReports reported;
  for (int i = 0; i < scene->getMeshCount(); ++i) {
    const Fbx::Object* mesh = scene->getMesh(i);
    if (!mesh) continue;
    const std::string name = makeNodeName(*mesh, i);
    // A throw here ends the whole load, and the meshes gathered so far are dropped.
    const Fbx::GeometryData g = readCheckedGeometry(doc, *mesh, name);
    const std::vector<const Fbx::Object*> slots = Fbx::meshMaterials(*mesh);
    const std::vector<FBXMaterialInfo> materials = materialInfosForMesh(path, doc, *mesh, reported);
    const size_t M = slots.size(), P = g.partitions.size();
    // Splitting takes several slots and several partitions; otherwise everything goes into one
    // record under the plain name.
    const bool split = M > 1 && P > 1;
    FBXMeshMetadata base;
    base.material_count = int32_t(M);
    base.has_normals = g.normals.present();
    base.has_uvs = g.uvs.present();
    if (const Fbx::Object* skin = Fbx::meshSkin(*mesh)) {
      base.has_skin = true;
      const std::vector<const Fbx::Object*> clusters = Fbx::skinClusters(*skin);
      for (size_t k = 0; k < clusters.size(); ++k) {
        const Fbx::Object* link = clusters[k] ? Fbx::clusterLink(*clusters[k]) : nullptr;
        // A cluster without a link still adds a name, so position k in the list stays cluster k.
        base.skin_cluster_names.push_back(link ? link->name() : fmt::format("cluster_{}", k));
      }
    }
    for (size_t j = 0; j < (split ? P : 1); ++j) {
      FBXStaticMeshInfo info;
      info.metadata = base;
      info.metadata.name = split ? name + "_" + partitionSuffix(slots, j) : name;
      info.metadata.materials = materials;
      // With no materials the index keeps its default of -1. The clamp holds it inside `materials`
      // when there are more partitions than records.
      if (!materials.empty()) info.metadata.primary_material_index = split ? int32_t(std::min(j, materials.size() - 1)) : 0;
      triangulateAndWeld(g, split ? j : 0, split ? j : P - 1, scale, info.mesh_data, nullptr);
      // Partitions that produce no triangle give no record, so the result can hold fewer entries
      // than there are partitions.
      if (info.mesh_data.positions.empty()) continue;
      completeMesh(info.mesh_data, g.tangents.present());
      // Counted after completion, so the numbers describe the final arrays.
      info.metadata.vertex_count = int32_t(info.mesh_data.positions.size());
      info.metadata.index_count = int32_t(info.mesh_data.indices.size());
      result.push_back(std::move(info));
    }
  }
  return result;
}

}  // namespace HX::Asset
