#include "asset/usd_loader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <glm/glm.hpp>

#include "animation/skeleton_tree.h"
#include "asset/description_frames.h"
#include "asset/mesh_welding.h"
#include "foundation/convex_hull.h"
#include "scene/usd/usd_exit_gate.h"
#include "scene/usd/usd_finite_values.h"
#include "scene/usd/usd_instancing.h"
#include "scene/usd/usd_repeated_meshes.h"
#include "scene/usd/usd_shading.h"
#include "scene/usd/usd_stage.h"
#include "scene/usd/usd_transforms.h"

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
  glm::dmat4 transform{1.0};  // points into the wanted space (world, or a body frame)
  glm::dmat3 normalMatrix{1.0};
};

// One corner of a fan triangle into `mesh`; false when the corner's point
// cannot be read or does not fit a float in world space.
bool emitCorner(const MeshSource& src, std::size_t c, MeshData& mesh) {
  if (c >= src.indices.size()) return false;
  const int32_t p = src.indices[c];
  if (p < 0 || static_cast<std::size_t>(p) >= src.points.size()) return false;
  const std::size_t pi = static_cast<std::size_t>(p);
  const glm::dvec3 pos = HX::Scene::Usd::transformPoint(src.transform, glm::dvec3(src.points[pi]));
  // Narrowed only when it fits: a point the transform carries past the float
  // range (or a NaN) makes no usable mesh.
  using HX::Scene::Usd::finiteAsFloat;
  if (!finiteAsFloat(pos.x) || !finiteAsFloat(pos.y) || !finiteAsFloat(pos.z)) return false;
  mesh.positions.emplace_back(pos);
  if (src.useNormals) {
    mesh.normals.push_back(
        HX::Scene::Usd::transformNormal(src.normalMatrix, src.faceVaryingNormals ? src.normals[c] : src.normals[pi]));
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

// The triangles of a mesh prim (all faces, or those in `faces`) through
// `transform` (the prim's local-to-world, a point instance's placement, or
// the prim's transform relative to its rigid body), welded, with normals, uvs
// and tangents; empty for an unusable mesh.
MeshData loadMeshData(const Prim& prim, const FaceSet* faces, const glm::dmat4& transform) {
  if (!prim.isValid() || !prim.isA("Mesh")) return {};
  MeshSource src;
  src.counts = prim.get<std::vector<int32_t>>("faceVertexCounts").value_or(std::vector<int32_t>{});
  src.indices = prim.get<std::vector<int32_t>>("faceVertexIndices").value_or(std::vector<int32_t>{});
  src.points = prim.get<std::vector<glm::vec3>>("points").value_or(std::vector<glm::vec3>{});
  if (src.counts.empty() || src.indices.empty() || src.points.empty()) return {};
  src.transform = transform;
  src.normalMatrix = HX::Scene::Usd::normalMatrix(src.transform);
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
  // NaN or inf in the points, the transform or the texture coordinates make
  // no usable mesh; callers name the value with nonFiniteGeometryValue.
  if (!HX::Scene::Usd::allFinite(mesh.uvs)) return {};
  return finishImportedMesh(std::move(mesh));
}

// `bindings` serves one import, so each prim's binding is resolved once.
Prim boundMaterial(const Prim& prim, HX::Scene::Usd::MaterialBindingCache& bindings) {
  return HX::Scene::Usd::computeBoundMaterial(prim, {}, &bindings);
}

// A texture file a material names: the path as the importer hands it on,
// and what is wrong with it ("" when it is there), for the warning.
struct TextureFile {
  std::string path;
  std::string problem;  // "was not found for <material> (tried <path>)", ...
};

// "3 tiles, 1001 to 1012" or "1 tile, 1002".
std::string tilesText(const std::vector<HX::Scene::Usd::UdimTile>& tiles) {
  if (tiles.size() == 1) return "1 tile, " + std::to_string(tiles.front().tile);
  return std::to_string(tiles.size()) + " tiles, " + std::to_string(tiles.front().tile) + " to " +
         std::to_string(tiles.back().tile);
}

// The texture file of a shader's asset "file" input, anchored to the layer
// that authored it. A path Ar does not resolve as written is tried once more
// with backslashes read as "/" ("textures\wood.png", which no resolver
// takes). A UDIM path ("wood.<UDIM>.png") names a set of images, one per
// tile: a set of tile 1001 alone is that one image, the texture over uv
// [0, 1]; the engine reads one image per texture, so a larger set (or one
// without tile 1001) is handed on as written, anchored, with a warning.
TextureFile shaderTexture(const Prim& shader, const HX::Scene::Usd::AssetPathValue& asset,
                          const std::string& material) {
  namespace U = HX::Scene::Usd;
  if (U::isUdimPath(asset.anchored)) {
    const std::vector<U::UdimTile> tiles = U::udimTiles(asset.anchored);
    if (tiles.size() == 1 && tiles.front().tile == 1001) return {tiles.front().resolved, ""};
    if (tiles.empty()) return {asset.anchored, "was not found for " + material + " (tried " + asset.anchored + ")"};
    return {asset.anchored, "for " + material + " is a UDIM set of " + tilesText(tiles) + " (" + asset.anchored +
                                "); the engine reads one image per texture, not UDIM sets"};
  }
  if (!asset.resolved.empty()) return {asset.resolved, ""};
  std::string anchored = asset.anchored;
  if (asset.authored.find('\\') != std::string::npos) {
    std::string slashed = asset.authored;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    anchored = shader.anchoredAssetPath("inputs:file", slashed);
    if (std::string resolved = U::resolveAsset(anchored); !resolved.empty()) return {std::move(resolved), ""};
  }
  return {anchored, "was not found for " + material + " (tried " + anchored + ")"};
}

// The first texture file at or below `prim`, depth first in child order. A
// shader with an asset "file" input ends the search of its own subtree, an
// empty one included; its later siblings are still searched. Iterative:
// shader trees can be deeper than the stack allows. An empty path when the
// network names no file.
TextureFile findTextureInShaderNetwork(const Prim& prim, const std::string& material) {
  if (!prim.isValid()) return {};
  std::vector<Prim> pending{prim};
  while (!pending.empty()) {
    const Prim p = std::move(pending.back());
    pending.pop_back();
    if (p.isA("Shader")) {
      if (const auto asset = HX::Scene::Usd::assetPathValue(p, "inputs:file")) {
        if (asset->authored.empty()) continue;
        return shaderTexture(p, *asset, material);
      }
    }
    const std::vector<Prim> children = p.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
  return {};
}

TextureFile connectedTexture(const Prim& material, const std::string& input) {
  if (!material.isValid()) return {};
  const Prim shader = HX::Scene::Usd::computeSurfaceSource(material);
  if (!shader.isValid() || !shader.hasProperty("inputs:" + input)) return {};
  const std::vector<Prim> sources = HX::Scene::Usd::connectedSourcePrims(shader, input);
  if (sources.empty()) return {};
  return findTextureInShaderNetwork(sources.front(), material.path());
}

// The texture files of the materials met in one import, by role and
// material: each is looked up once (UDIM sets try 100 tiles).
using MaterialTextures = std::unordered_map<std::string, TextureFile>;

// Fills the material fields. A texture the material names that is not there
// (or is a UDIM set the engine cannot read) is warned about once per
// material and role, naming the path; a material naming no texture is no
// fault.
void assignMaterial(USDMeshInfo& info, const Prim& material, ImportDiagnostics& diagnostics,
                    MaterialTextures& textures) {
  if (!material.isValid()) return;
  info.material_path = material.path();
  const auto take = [&](const char* input, const char* role, std::string& field) {
    const auto [it, fresh] = textures.try_emplace(std::string(role) + " " + info.material_path);
    if (fresh) {
      it->second = connectedTexture(material, input);
      if (!it->second.problem.empty()) {
        diagnostics.warnings.push_back(std::string("USD ") + role + " texture " + it->second.problem);
      }
    }
    field = it->second.path;
  };
  take("diffuseColor", "diffuse", info.diffuse_texture_path);
  take("normal", "normal", info.normal_texture_path);
}

void applyScale(MeshData& mesh, float scale) {
  for (glm::vec3& p : mesh.positions) p *= scale;
}

std::string primNameFromPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool usable(const MeshData& mesh) { return !mesh.positions.empty() && !mesh.indices.empty(); }

// What the stage could not compose (a referenced or payload file that does
// not open, which takes its meshes and bodies with it) leads the warnings:
// it was met as the stage opened, and explains what is missing after it.
void warnCompositionErrors(const HX::Scene::Usd::Stage& stage, ImportDiagnostics& diagnostics) {
  std::vector<std::string> lines;
  lines.reserve(stage.compositionErrors().size());
  for (const std::string& error : stage.compositionErrors()) lines.push_back("USD composition: " + error);
  diagnostics.warnings.insert(diagnostics.warnings.begin(), lines.begin(), lines.end());
}

}  // namespace

USDImportResult USDLoader::parse(const std::string& usd_path, float scale) {
  const HX::Scene::Usd::OpenUsdCall call;  // first: the stage goes before the call ends
  std::error_code ec;
  if (!std::filesystem::exists(usd_path, ec)) throw std::runtime_error("USD file does not exist: " + usd_path);
  std::string problem;
  const HX::Scene::Usd::StagePtr stage = HX::Scene::Usd::Stage::open(usd_path, &problem);
  if (!stage) throw std::runtime_error("Failed to load USD scene: " + usd_path + ": " + problem);

  USDImportResult result;
  // Instances entered, point instancers expanded (with their warnings).
  HX::Scene::Usd::MeshPlacements placements = HX::Scene::Usd::placeMeshes(*stage);
  result.diagnostics.warnings = std::move(placements.warnings);
  MaterialTextures textures;
  // A point-instanced prototype that cannot be read is reported once, not
  // once per placement.
  std::unordered_set<Prim> skippedPrototypes;
  // A skipped mesh's warning names the non-finite value that emptied it.
  const auto skipped = [&](const std::string& what, const HX::Scene::Usd::PlacedMesh& placed) {
    if (placed.pointInstanced && !skippedPrototypes.insert(placed.prim).second) return;
    const std::optional<HX::Scene::Usd::UnusableValue> bad = HX::Scene::Usd::unusablePlacementValue(placed);
    result.diagnostics.warnings.push_back(bad ? what + " (unusable value " + bad->text() + ")" : what);
  };
  HX::Scene::Usd::MaterialBindingCache bindings;
  HX::Scene::Usd::RepeatedMeshes repeated;
  const auto finish = [&](USDMeshInfo info, MeshData mesh, const Prim& material) {
    if (scale != 1.0F) applyScale(mesh, scale);
    info.mesh_data = std::move(mesh);
    assignMaterial(info, material, result.diagnostics, textures);
    result.meshes.push_back(std::move(info));
  };
  for (const HX::Scene::Usd::PlacedMesh& placed : placements.meshes) {
    const Prim& prim = placed.prim;
    const std::string& meshPath = placed.path;
    // The face count and which faces subsets claim matter only to a mesh
    // with bound subsets; most have none and skip reading the counts twice.
    std::size_t faceCount = 0;
    std::vector<char> claimed;
    bool counted = false;
    int imported = 0;
    for (const Prim& child : prim.children()) {
      if (!child.isA("GeomSubset")) continue;
      const Prim material = boundMaterial(child, bindings);
      if (!material.isValid()) continue;
      if (!counted) {
        faceCount = prim.get<std::vector<int32_t>>("faceVertexCounts").value_or(std::vector<int32_t>{}).size();
        claimed.assign(faceCount, 0);
        counted = true;
      }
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
      // The subset as placed: its own path below an ordinary mesh, the
      // placement's below a point-instanced one.
      const std::string subsetPath = meshPath + "/" + child.name();
      MeshData mesh = loadMeshData(prim, &set, placed.world);
      if (!usable(mesh)) {
        skipped("Skipped unsupported or empty USD material subset: " + subsetPath, placed);
        continue;
      }
      for (const std::size_t f : set) claimed[f] = 1;
      USDMeshInfo info;
      info.prim_path = subsetPath;
      info.name = primNameFromPath(meshPath) + "_" + child.name();
      finish(std::move(info), std::move(mesh), material);
      ++imported;
    }
    if (imported == 0) {
      MeshData mesh =
          repeated.load(placed, [&](const glm::dmat4& transform) { return loadMeshData(prim, nullptr, transform); });
      if (!usable(mesh)) {
        skipped("Skipped unsupported or empty USD mesh: " + meshPath, placed);
        continue;
      }
      USDMeshInfo info;
      info.prim_path = meshPath;
      info.name = primNameFromPath(meshPath);
      finish(std::move(info), std::move(mesh), boundMaterial(prim, bindings));
      continue;
    }
    FaceSet rest;
    for (std::size_t f = 0; f < faceCount; ++f) {
      if (claimed[f] == 0) rest.insert(f);
    }
    if (rest.empty()) continue;
    MeshData mesh = loadMeshData(prim, &rest, placed.world);
    if (!usable(mesh)) {
      skipped("Skipped unsupported or empty USD unbound subset: " + meshPath, placed);
      continue;
    }
    USDMeshInfo info;
    info.prim_path = meshPath;
    info.name = primNameFromPath(meshPath) + "_unbound";
    finish(std::move(info), std::move(mesh), boundMaterial(prim, bindings));
  }
  warnCompositionErrors(*stage, result.diagnostics);
  printImportDiagnostics("USDLoader", usd_path, result.diagnostics);
  return result;
}

std::vector<USDMeshInfo> USDLoader::loadMeshes(const std::string& usd_path, float scale) {
  return parse(usd_path, scale).meshes;
}

}  // namespace HX::Asset

// ---------------------------------------------------------------- articulation

namespace HX::Asset {
namespace {

constexpr float kDegreesToRadians = 0.017453292F;
// 180/pi: UsdPhysics angular drive gains are per degree, the engine's per
// radian.
constexpr float kPerDegreeToPerRadian = 57.29578F;
// kg/m^3: what UsdPhysics takes for a collider whose density nobody authored
// (on a metre-kilogram stage, the only kind imported).
constexpr float kDefaultDensity = 1000.0F;
// kg m^2: the principal moment the URDF importer gives a massless link.
constexpr float kLeastPrincipalMoment = 1e-8F;

[[noreturn]] void refuse(const std::string& message) { throw std::runtime_error(message); }

using HX::Scene::Usd::numberText;
using HX::Scene::Usd::tupleText;

// A read value that is not one the attribute may hold.
[[noreturn]] void refuseValue(const std::string& attributePath, const std::string& value,
                              std::string_view expected) {
  refuse("Invalid USD numeric attribute: " + attributePath + " = " + value + " (expected " + std::string(expected) +
         ")");
}
[[noreturn]] void refuseValue(const Prim& prim, std::string_view name, const std::string& value,
                              std::string_view expected) {
  refuseValue(prim.path() + "." + std::string(name), value, expected);
}

// A float attribute: `fallback` unless a value is authored, which must then
// be a single-precision float.
float readFloat(const Prim& prim, std::string_view name, float fallback) {
  if (!prim.hasAuthoredValue(name)) return fallback;
  const std::optional<float> v = prim.get<float>(name);
  if (!v) refuse("Invalid USD numeric attribute: " + prim.path() + "." + std::string(name));
  return *v;
}

// The authored value, else the schema's fallback, else zero. (get gives
// nothing for a property the prim does not have, so no separate test.)
Eigen::Vector3f readVec3(const Prim& prim, std::string_view name) {
  const std::optional<glm::vec3> v = prim.get<glm::vec3>(name);
  return v ? Eigen::Vector3f(v->x, v->y, v->z) : Eigen::Vector3f::Zero();
}

Eigen::Vector3f readFiniteVec3(const Prim& prim, std::string_view name) {
  const Eigen::Vector3f v = readVec3(prim, name);
  if (!v.allFinite()) refuseValue(prim, name, tupleText({v.x(), v.y(), v.z()}), "finite numbers");
  return v;
}

// Unit length unless zero; identity when absent or not a quatf.
Eigen::Quaternionf readQuat(const Prim& prim, std::string_view name) {
  Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
  if (const std::optional<glm::quat> v = prim.get<glm::quat>(name)) q = Eigen::Quaternionf(v->w, v->x, v->y, v->z);
  if (q.squaredNorm() > 0.0F) q.coeffs() /= q.norm();
  return q;
}

// A joint frame's rotation: finite and of non-zero length as authored.
Eigen::Quaternionf readFrameRotation(const Prim& prim, std::string_view name) {
  const Eigen::Quaternionf q = readQuat(prim, name);
  if (!q.coeffs().allFinite() || q.coeffs().squaredNorm() == 0.0F) {
    const Eigen::Vector4f c = q.coeffs();
    refuseValue(prim, name, tupleText({c.w(), c.x(), c.y(), c.z()}), "a finite quaternion of non-zero length");
  }
  return q;
}

// A value of the attribute in the engine's units: `v` times `factor`
// (degrees to radians, per degree to per radian), which must be finite and
// still fit a float once converted. (The product of two floats is exact in
// double, so where it fits it is the float product.)
float inEngineUnits(const Prim& prim, std::string_view name, float v, double factor) {
  const double converted = static_cast<double>(v) * factor;
  if (!HX::Scene::Usd::finiteAsFloat(converted)) {
    refuseValue(prim, name, numberText(v),
                std::isfinite(v) ? "a number within the float range in the engine's units" : "a finite number");
  }
  return static_cast<float>(converted);
}
// The authored value (`fallback` when unauthored) in the engine's units.
float readFiniteFloat(const Prim& prim, std::string_view name, float fallback, double factor = 1.0) {
  return inEngineUnits(prim, name, readFloat(prim, name, fallback), factor);
}

enum class Side { LOWER, UPPER };

// A bound in the engine's units (a joint limit, a force or velocity limit):
// the authored value times `factor`. Unauthored, or -inf below and +inf
// above (UsdPhysics' "no limit"; also the largest float, as PhysX writes
// it), it is JointDesc::kNoLimit on that side, which no unit conversion
// touches. NaN and an infinity on the wrong side are refused.
float readBound(const Prim& prim, std::string_view name, Side side, double factor) {
  const float none = side == Side::LOWER ? -JointDesc::kNoLimit : JointDesc::kNoLimit;
  const float v = readFloat(prim, name, none);
  if (side == Side::LOWER ? v <= -FLT_MAX : v >= FLT_MAX) return none;
  if (!std::isfinite(v)) {
    refuseValue(prim, name, numberText(v), side == Side::LOWER ? "a finite number or -inf" : "a finite number or inf");
  }
  return inEngineUnits(prim, name, v, factor);
}

std::string readToken(const Prim& prim, std::string_view name, const std::string& fallback) {
  return prim.get<std::string>(name).value_or(fallback);
}

bool readBool(const Prim& prim, std::string_view name, bool fallback) {
  return prim.get<bool>(name).value_or(fallback);
}

bool isBody(const Prim& prim) { return prim.hasAppliedSchema("PhysicsRigidBodyAPI"); }

// The nearest prim at or above `prim` with a rigid body; invalid when none.
// `owners` serves one import: each prim is asked once, whatever the depth.
Prim ownerOf(const Prim& prim, std::unordered_map<Prim, Prim>& owners) {
  return HX::Scene::Usd::inheritedValue(prim, owners, Prim(),
                                        [](const Prim& p, const Prim& above) { return isBody(p) ? p : above; });
}

bool collisionEnabled(const Prim& prim) {
  return prim.hasAppliedSchema("PhysicsCollisionAPI") && readBool(prim, "physics:collisionEnabled", true);
}

bool isBelowOrAt(const std::string& path, const std::string& root) {
  return path == root || (path.starts_with(root) && (root == "/" || path[root.size()] == '/'));
}

// The 3x3 block of a stage matrix is a rotation: orthonormal within a relative
// 1e-5 and not a reflection.
bool isRotation(const glm::dmat4& m) {
  const glm::dmat3 r(m);
  const glm::dmat3 g = r * glm::transpose(r);
  double off = 0.0;
  double norm = 0.0;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double d = g[i][j] - (i == j ? 1.0 : 0.0);
      off += d * d;
      norm += g[i][j] * g[i][j];
    }
  }
  return off <= 1e-10 * std::min(norm, 3.0) && glm::determinant(r) >= 0.0;
}

// The joint types imported, as prims name them.
constexpr std::string_view kFixedJoint = "PhysicsFixedJoint";
constexpr std::string_view kRevoluteJoint = "PhysicsRevoluteJoint";
constexpr std::string_view kPrismaticJoint = "PhysicsPrismaticJoint";

struct JointRecord {
  Prim prim;
  std::string_view type;  // one of the joint types above
};

const char* const kMassRefusal = "Explicit positive USD mass and inertia required: ";

// A body's mass properties as its MassAPI gives them. UsdPhysics leaves what
// is unauthored (mass 0, centre of mass -inf, inertia (0, 0, 0), principal
// axes (0, 0, 0, 0)) to be computed from the body's colliders.
struct BodyMass {
  Prim body;
  int index = 0;
  float mass = 0.0F;     // 0: from the colliders
  float density = 0.0F;  // kg/m^3 for colliders without their own; 0: not given
  Eigen::Vector3f com = Eigen::Vector3f::Zero();
  bool comGiven = true;
  Eigen::Quaternionf axes = Eigen::Quaternionf::Identity();
  bool axesGiven = true;
  Eigen::Vector3f inertia = Eigen::Vector3f::Zero();
  bool inertiaGiven = true;
};

// Diagonal inertia d is isotropic within float rounding, so that any
// principal frame describes it.
bool isotropic(const Eigen::Vector3f& d) {
  const float spread = (d - Eigen::Vector3f::Constant(d.x())).squaredNorm();
  return spread <= 9.9999994e-11F * std::min(3.0F * d.x() * d.x(), d.squaredNorm());
}

// A density attribute: 0 when unauthored (UsdPhysics: ignored).
float readDensity(const Prim& prim, std::string_view name) {
  const float v = readFloat(prim, name, 0.0F);
  if (!std::isfinite(v) || v < 0.0F) refuseValue(prim, name, numberText(v), "a finite number >= 0");
  return v;
}

[[noreturn]] void refuseValue(const HX::Scene::Usd::UnusableValue& bad) {
  refuseValue(bad.attribute, bad.value, bad.expected);
}

// Refuses a prim whose points, texture coordinates or transform hold NaN or
// inf, or leave the float range, naming the value.
void requireFiniteGeometry(const Prim& prim) {
  if (const auto bad = HX::Scene::Usd::nonFiniteGeometryValue(prim)) refuseValue(*bad);
}

// A rigid body of the selected prim, in the order the traversal met it.
// Children are a list through `nextSibling`, in joint order.
struct BodyRecord {
  Prim prim;
  int inbound = -1;      // the joint whose body1 it is, into ArticulationBuilder::joints
  int firstChild = -1;   // bodies its joints lead to, as body numbers
  int lastChild = -1;
  int nextSibling = -1;  // the next child of its parent
  int index = -1;        // in the description, once visited
  bool hasCollider = false;
};

struct ArticulationBuilder {
  std::vector<Prim> range;  // pre-order from the root, instance proxies included
  std::vector<BodyRecord> bodies;
  std::unordered_map<std::string_view, int> bodyNumbers;  // body path (the prim's own text) -> into `bodies`
  std::vector<JointRecord> joints;
  std::vector<std::string> names;
  std::unordered_set<std::string> usedNames;
  std::vector<int> parents;
  std::vector<Eigen::Vector3f> translations;
  std::vector<Eigen::Quaternionf> rotations;
  std::vector<int> jointCounts;
  USDArticulationImportResult result;

  std::vector<BodyMass> masses;                          // in body index order
  std::unordered_map<int, std::vector<Prim>> colliderPrims;  // per body, parallel to its collision_geoms
  std::unordered_map<Prim, Prim> owners;           // memo of ownerOf

  // Room for every body, so that nothing is copied as the visit grows them.
  void reserve() {
    const std::size_t n = bodies.size();
    names.reserve(n);
    parents.reserve(n);
    translations.reserve(n);
    rotations.reserve(n);
    jointCounts.reserve(n);
    masses.reserve(n);
    usedNames.reserve(n);
  }

  // Frees what only the traversal, the visit and the mesh import need, so
  // that the inertials reuse that memory: on long chains these tables are
  // tens of megabytes.
  void releaseWalk() {
    // Swapped with empty ones: clearing would keep their storage.
    const auto release = [](auto& table) { std::remove_reference_t<decltype(table)>().swap(table); };
    release(range);
    release(bodies);
    release(bodyNumbers);
    release(joints);
    release(usedNames);
    release(owners);
  }

  // The body at a path, or null.
  BodyRecord* bodyAt(std::string_view path) {
    const auto it = bodyNumbers.find(path);
    return it == bodyNumbers.end() ? nullptr : &bodies[static_cast<std::size_t>(it->second)];
  }

  // One pass instead of a scan of the range per body, which is quadratic on
  // long chains. A prim's owner is below or at the prim, so owning and lying
  // in the body's subtree coincide.
  void findColliders() {
    for (const Prim& p : range) {
      if (collisionEnabled(p)) {
        if (const Prim owner = ownerOf(p, owners)) {
          if (BodyRecord* body = bodyAt(owner.path())) body->hasCollider = true;
        }
      }
    }
  }

  void visitBody(int number, int parentIndex) {
    BodyRecord& record = bodies[static_cast<std::size_t>(number)];
    const Prim& body = record.prim;
    const std::string& path = body.path();
    if (record.index >= 0) refuse("USD joint cycle");
    const glm::dmat4 world = body.localToWorld();
    if (const auto bad = HX::Scene::Usd::nonFiniteTransformValue(body)) refuseValue(*bad);
    if (!isRotation(world)) refuse("Scaled or reflected USD rigid body transforms unsupported: " + path);
    const int index = static_cast<int>(names.size());
    record.index = index;
    if (!readBool(body, "physics:rigidBodyEnabled", true) || readBool(body, "physics:kinematicEnabled", false)) {
      refuse("USD articulation requires enabled dynamic bodies: " + path);
    }
    const std::string name = body.name();
    if (!usedNames.insert(name).second) refuse("Duplicate USD body names");
    names.push_back(name);
    parents.push_back(parentIndex);

    Eigen::Vector3f t = Eigen::Vector3f::Zero();
    Eigen::Quaternionf q = Eigen::Quaternionf::Identity();
    int count = 0;
    if (parentIndex >= 0) {
      const JointRecord& joint = joints[static_cast<std::size_t>(record.inbound)];
      const Prim& j = joint.prim;
      const Eigen::Quaternionf r0 = readFrameRotation(j, "physics:localRot0");
      const Eigen::Quaternionf r1 = readFrameRotation(j, "physics:localRot1");
      const Eigen::Vector3f p1 = readFiniteVec3(j, "physics:localPos1");
      const Eigen::Vector3f p0 = readFiniteVec3(j, "physics:localPos0");
      q = r0 * r1.conjugate();
      t = p0 - q * p1;
      if (joint.type != kFixedJoint) {
        if (p1.norm() > 1e-7F) refuse("Nonzero movable child joint anchor is not representable yet");
        const std::string axisToken = readToken(j, "physics:axis", "X");
        Eigen::Vector3f axis;
        if (axisToken == "X") {
          axis = Eigen::Vector3f::UnitX();
        } else if (axisToken == "Y") {
          axis = Eigen::Vector3f::UnitY();
        } else if (axisToken == "Z") {
          axis = Eigen::Vector3f::UnitZ();
        } else {
          refuse("Invalid USD joint axis");
        }
        const bool revolute = joint.type == kRevoluteJoint;
        const float unit = revolute ? kDegreesToRadians : 1.0F;
        JointDesc d;
        d.type = revolute ? JointDesc::REVOLUTE : JointDesc::PRISMATIC;
        d.name = j.name();
        d.axis = r1 * axis;
        d.lo_limit = readBound(j, "physics:lowerLimit", Side::LOWER, unit);
        d.hi_limit = readBound(j, "physics:upperLimit", Side::UPPER, unit);
        if (d.lo_limit > d.hi_limit) refuse("Invalid USD joint limits");
        const std::string drive = revolute ? "drive:angular:physics:" : "drive:linear:physics:";
        if (readToken(j, drive + "type", "force") != "force") refuse("USD acceleration drives are not supported");
        if (!(readFloat(j, "physxJoint:jointFriction", 0.0F) == 0.0F)) {
          refuse("USD joint friction is not represented by ArticulationDesc");
        }
        // Angular gains are per degree (N m/deg, N m s/deg), linear ones per
        // metre; maxForce is a force or torque either way. A NaN or infinite
        // gain would leave the joint undriven, so it is refused as the URDF
        // and MJCF importers refuse theirs.
        const float perUnit = revolute ? kPerDegreeToPerRadian : 1.0F;
        d.kp = readFiniteFloat(j, drive + "stiffness", 0.0F, perUnit);
        d.kd = readFiniteFloat(j, drive + "damping", 0.0F, perUnit);
        d.effort_limit = readBound(j, drive + "maxForce", Side::UPPER, 1.0);
        d.armature = readFiniteFloat(j, "physxJoint:armature", 0.0F);
        // Degrees or metres per second.
        d.velocity_limit = readBound(j, "physxJoint:maxJointVelocity", Side::UPPER, unit);
        result.articulation.joints[index] = {d};
        count = 1;
      }
    }
    translations.push_back(t);
    rotations.push_back(q);
    jointCounts.push_back(count);

    readMass(record);
  }

  // Checks what the MassAPI authors and keeps it for resolveMasses, which
  // needs the colliders.
  void readMass(const BodyRecord& record) {
    const Prim& body = record.prim;
    const std::string& path = body.path();
    const bool hasCollider = record.hasCollider;
    BodyMass m{body, record.index};
    m.mass = readFloat(body, "physics:mass", 0.0F);
    if (!std::isfinite(m.mass)) refuseValue(body, "physics:mass", numberText(m.mass), "a finite number >= 0");
    if (m.mass < 0.0F) refuse(kMassRefusal + path);
    m.density = readDensity(body, "physics:density");
    m.com = readVec3(body, "physics:centerOfMass");
    m.comGiven = body.hasAuthoredValue("physics:centerOfMass") || !hasCollider;
    if (!m.com.allFinite()) {
      if (!hasCollider) {
        m.com.setZero();
        result.diagnostics.warnings.push_back("USD collider-free body uses origin COM: " + path);
      } else if (m.com == Eigen::Vector3f::Constant(-HUGE_VALF)) {
        m.comGiven = false;  // the schema's fallback: computed from the colliders
      } else {
        refuseValue(body, "physics:centerOfMass", tupleText({m.com.x(), m.com.y(), m.com.z()}),
                    "finite numbers, or (-inf, -inf, -inf) to compute it from the colliders");
      }
    }
    m.axes = readQuat(body, "physics:principalAxes");
    if (!m.axes.coeffs().allFinite()) refuse("USD automatic principal-axis computation is unsupported: " + path);
    // Without a MassAPI the axes read as the identity: given only where no
    // collider could give them.
    m.axesGiven = m.axes.coeffs().squaredNorm() >= 1e-12F &&
                  (body.hasAuthoredValue("physics:principalAxes") || !hasCollider);
    m.inertia = readVec3(body, "physics:diagonalInertia");
    m.inertiaGiven = !(m.inertia.array() == 0.0F).all();
    if (!m.inertia.allFinite()) {
      refuseValue(body, "physics:diagonalInertia", tupleText({m.inertia.x(), m.inertia.y(), m.inertia.z()}),
                  "finite numbers > 0");
    }
    if (m.inertiaGiven && !(m.inertia.array() > 0.0F).all()) refuse(kMassRefusal + path);
    masses.push_back(m);
  }

  // Mass, centre and inertia about the centre of a body's hull colliders in
  // the body frame, each at its density: the collider's own mass or density,
  // else the body's density, else its physics material's, else the default
  // (UsdPhysics' order); nothing without volume.
  std::optional<HX::Geometry::SolidMass> colliderMass(const BodyMass& m) {
    const auto geoms = result.articulation.collision_geoms.find(m.index);
    if (geoms == result.articulation.collision_geoms.end()) return std::nullopt;
    const std::vector<Prim>& prims = colliderPrims.at(m.index);
    std::vector<HX::Geometry::SolidMass> solids;
    for (std::size_t i = 0; i < geoms->second.size(); ++i) {
      std::vector<glm::dvec3> points;
      points.reserve(geoms->second[i].mesh_data->positions.size());
      for (const glm::vec3& p : geoms->second[i].mesh_data->positions) points.emplace_back(p);
      const std::optional<HX::Geometry::SolidMass> unit = HX::Geometry::solidOf(HX::Geometry::convexHullOf(points));
      if (!unit) continue;
      const Prim& prim = prims[i];
      const float ownMass = readFloat(prim, "physics:mass", 0.0F);
      if (!std::isfinite(ownMass) || ownMass < 0.0F) {
        refuseValue(prim, "physics:mass", numberText(ownMass), "a finite number >= 0");
      }
      double density = readDensity(prim, "physics:density");
      if (ownMass > 0.0F) density = ownMass / unit->mass;
      if (density == 0.0) density = m.density;
      if (density == 0.0) {
        const Prim material = HX::Scene::Usd::computeBoundMaterial(prim, "physics");
        if (material.isValid()) density = readDensity(material, "physics:density");
      }
      if (density == 0.0) density = kDefaultDensity;
      solids.push_back({unit->mass * density, unit->centre, unit->inertia * density});
    }
    const HX::Geometry::SolidMass total = HX::Geometry::combineSolids(solids);
    if (!(total.mass > 0.0) || !std::isfinite(total.mass)) return std::nullopt;
    return total;
  }

  // Fills the inertials: authored values as they are, the rest from the
  // colliders (an authored mass scales the colliders' inertia, an authored
  // centre moves it there). A body with neither mass nor collider volume
  // falls back as below, with a warning.
  void resolveMasses() {
    for (const BodyMass& m : masses) {
      const std::string& path = m.body.path();
      InertialDesc inertial;
      // A MassAPI that gives everything needs no hulls.
      const bool complete = m.mass > 0.0F && m.comGiven && m.inertiaGiven && (m.axesGiven || isotropic(m.inertia));
      const std::optional<HX::Geometry::SolidMass> shapes = complete ? std::nullopt : colliderMass(m);
      if (!shapes) {
        // Nothing to compute from: what the URDF importer makes of the same
        // link. No mass attribute at all (a link without <inertial>): no
        // entry, the physics' fallback applies. Mass 0 (a 0 kg link):
        // massless, with the URDF importer's least principal moment.
        if (m.mass == 0.0F) {
          if (!m.body.hasProperty("physics:mass")) {
            result.diagnostics.warnings.push_back(
                "USD body has no mass and no collision shapes; the physics fallback mass applies: " + path);
            continue;
          }
          result.diagnostics.warnings.push_back("USD body has mass 0 and no collision shapes; it stays massless: " +
                                                path);
          inertial.mass = 0.0F;
          inertial.com = m.comGiven ? m.com : Eigen::Vector3f::Zero();
          inertial.quat = m.axesGiven ? m.axes : Eigen::Quaternionf::Identity();
          inertial.diag_inertia = m.inertiaGiven ? m.inertia : Eigen::Vector3f::Constant(kLeastPrincipalMoment);
          result.articulation.inertials[m.index] = inertial;
          continue;
        }
        inertial.quat = m.axesGiven ? m.axes : Eigen::Quaternionf::Identity();
        if (!m.axesGiven && !isotropic(m.inertia)) {
          refuse("USD automatic principal-axis computation is unsupported: " + path);
        }
        if (!m.inertiaGiven || !m.comGiven) refuse(kMassRefusal + path);
        inertial.mass = m.mass;
        inertial.com = m.com;
        inertial.diag_inertia = m.inertia;
        result.articulation.inertials[m.index] = inertial;
        continue;
      }
      const double mass = m.mass > 0.0F ? m.mass : shapes->mass;
      const glm::dvec3 com = m.comGiven ? glm::dvec3(m.com.x(), m.com.y(), m.com.z()) : shapes->centre;
      const glm::dvec3 shift = com - shapes->centre;
      const glm::dmat3 about = shapes->inertia + shapes->mass * (glm::dmat3(glm::dot(shift, shift)) -
                                                                 glm::outerProduct(shift, shift));
      Eigen::Matrix3f tensor;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) tensor(r, c) = static_cast<float>(about[c][r] * (mass / shapes->mass));
      }
      const std::optional<Detail::PrincipalInertia> principal = Detail::principalInertia(tensor);
      if (!principal) refuse(kMassRefusal + path);
      inertial.mass = static_cast<float>(mass);
      inertial.com = Eigen::Vector3d(com.x, com.y, com.z).cast<float>();
      inertial.diag_inertia = m.inertiaGiven ? m.inertia : principal->moments;
      inertial.quat = m.axesGiven ? m.axes
                      : m.inertiaGiven && isotropic(m.inertia) ? Eigen::Quaternionf::Identity()
                                                               : principal->frame;
      if (!std::isfinite(inertial.mass) || !inertial.diag_inertia.allFinite() ||
          !(inertial.diag_inertia.array() > 0.0F).all()) {
        refuse(kMassRefusal + path);
      }
      result.articulation.inertials[m.index] = inertial;
    }
  }

  // Depth first in each parent's joint order; iterative, so a long chain
  // cannot exhaust the stack.
  void visitFrom(int root) {
    std::vector<std::pair<int, int>> pending{{root, -1}};
    std::vector<int> kids;
    while (!pending.empty()) {
      const auto [number, parent] = pending.back();
      pending.pop_back();
      visitBody(number, parent);
      const BodyRecord& body = bodies[static_cast<std::size_t>(number)];
      kids.clear();
      for (int c = body.firstChild; c >= 0; c = bodies[static_cast<std::size_t>(c)].nextSibling) kids.push_back(c);
      for (auto c = kids.rbegin(); c != kids.rend(); ++c) pending.emplace_back(*c, body.index);
    }
  }

  void importMeshes() {
    for (const Prim& prim : range) {
      // Only colliders and geometry (Mesh is a Gprim) are imported, and only
      // below a body.
      const bool collides = collisionEnabled(prim);
      if (!collides && !prim.isA("Gprim")) continue;
      const Prim owner = ownerOf(prim, owners);
      if (!owner.isValid()) continue;
      if (prim.isA("Mesh")) {
        // The owner can lie above the selected prim; it was never visited.
        const BodyRecord* found = bodyAt(owner.path());
        if (found == nullptr || found->index < 0) {
          throw std::out_of_range("USD articulation mesh belongs to a body outside the selected prim: " +
                                  prim.path() + " (body " + owner.path() + ")");
        }
        const int index = found->index;
        // The mesh straight in its body's frame, through the local transforms
        // between them (no inverse of the body's world transform, which a
        // projective ancestor can make singular).
        const std::optional<glm::dmat4> inBody = HX::Scene::Usd::transformRelativeTo(prim, owner);
        if (!inBody) {
          // Only a !resetXformStack! between them needs the inverse.
          std::optional<HX::Scene::Usd::UnusableValue> bad = HX::Scene::Usd::singularTransformValue(owner);
          if (!bad) bad = HX::Scene::Usd::nonFiniteTransformValue(owner);
          if (bad) {
            bad->expected += " (" + prim.path() + " resets the transform stack below " + owner.path() + ")";
            refuseValue(*bad);
          }
          refuse("Empty USD articulation mesh: " + prim.path());
        }
        MeshData mesh = loadMeshData(prim, nullptr, *inBody);
        if (mesh.positions.empty() || mesh.indices.empty()) {
          requireFiniteGeometry(prim);
          refuse("Empty USD articulation mesh: " + prim.path());
        }
        const auto shared = std::make_shared<MeshData>(std::move(mesh));
        if (collides) {
          if (readToken(prim, "physics:approximation", "") != "convexHull") {
            refuse("USD articulation requires explicit convexHull mesh collision");
          }
          CollisionGeomDesc c;
          c.type = CollisionGeomDesc::CONVEX_MESH;
          c.name = prim.name();
          c.mesh_data = shared;
          c.margin = readFiniteFloat(prim, "physxCollision:contactOffset", -1.0F);
          result.articulation.collision_geoms[index].push_back(std::move(c));
          colliderPrims[index].push_back(prim);
        }
        if (prim.isVisible()) {
          VisualGeomDesc v;
          v.body_name = owner.name();
          v.body_index = index;
          v.quat = Eigen::Quaternionf::Identity();
          v.rgba = Eigen::Vector4f(0.15F, 0.15F, 0.15F, 1.0F);
          v.scale = Eigen::Vector3f::Ones();
          v.mesh_data = shared;
          result.articulation.visual_geoms.push_back(std::move(v));
        }
      } else if (collides) {
        refuse("USD articulation collider type unsupported: " + prim.path());
      } else if (prim.isA("Gprim")) {
        result.diagnostics.warnings.push_back("Unsupported USD visual geometry: " + prim.path());
      }
    }
  }
};

}  // namespace

USDArticulationImportResult USDLoader::parseArticulation(const std::string& usd_path, const std::string& prim_path,
                                                         const std::string& order) {
  const HX::Scene::Usd::OpenUsdCall call;  // first: the stage goes before the call ends
  if (order != "DFS") refuse("USD articulation currently supports DFS order only");
  std::string problem;
  const HX::Scene::Usd::StagePtr stage = HX::Scene::Usd::Stage::open(usd_path, &problem);
  if (!stage) refuse("Cannot open USD articulation: " + usd_path + ": " + problem);
  if (stage->upAxis() != "Z" || !(std::abs(stage->metersPerUnit() - 1.0) <= 1e-9) ||
      !(std::abs(stage->kilogramsPerUnit() - 1.0) <= 1e-9)) {
    refuse("USD articulation currently requires Z-up and meter units with kilograms");
  }
  const Prim root = prim_path.empty() ? stage->defaultPrim() : stage->primAtPath(prim_path);
  if (!root.isValid() || root.isPseudoRoot()) refuse("USD articulation root prim is missing");

  ArticulationBuilder b;
  b.range = stage->traverse(true);
  std::erase_if(b.range, [&](const Prim& p) { return !isBelowOrAt(p.path(), root.path()); });
  b.bodies.reserve(static_cast<std::size_t>(std::count_if(b.range.begin(), b.range.end(), isBody)));
  b.bodyNumbers.reserve(b.bodies.capacity());
  for (const Prim& p : b.range) {
    if (!isBody(p)) continue;
    // Keyed by the prim's own path text, which lives as long as the stage.
    b.bodyNumbers.emplace(p.path(), static_cast<int>(b.bodies.size()));
    b.bodies.push_back({p});
  }
  for (const Prim& j : b.range) {
    if (!j.isA("PhysicsJoint")) continue;
    const std::string type = j.typeName();
    std::string_view known;
    for (const std::string_view t : {kFixedJoint, kRevoluteJoint, kPrismaticJoint}) {
      if (type == t) known = t;
    }
    if (known.empty()) refuse("Unsupported USD joint: " + j.path());
    if (!readBool(j, "physics:jointEnabled", true)) refuse("Disabled joints require explicit handling: " + j.path());
    const std::vector<std::string> body0 = j.targets("physics:body0");
    const std::vector<std::string> body1 = j.targets("physics:body1");
    const auto number = [&](const std::vector<std::string>& targets) {
      const auto it = targets.size() == 1 ? b.bodyNumbers.find(targets[0]) : b.bodyNumbers.end();
      return it == b.bodyNumbers.end() ? -1 : it->second;
    };
    const int parent = number(body0), child = number(body1);
    if (parent < 0 || child < 0) {
      // A joint with one body and none on the other side ties it to the
      // world: a fixed base, which the description cannot hold.
      const bool toWorld = (body0.empty() && body1.size() == 1) || (body1.empty() && body0.size() == 1);
      refuse("Joint must connect two bodies inside selected USD prim: " + j.path() +
             (toWorld ? " (a joint to the world makes a fixed-base articulation; only free-base articulations are "
                        "imported)"
                      : ""));
    }
    BodyRecord& childBody = b.bodies[static_cast<std::size_t>(child)];
    if (childBody.inbound >= 0) refuse("USD closed chains/multiple inbound joints unsupported");
    childBody.inbound = static_cast<int>(b.joints.size());
    b.joints.push_back({j, known});
    BodyRecord& parentBody = b.bodies[static_cast<std::size_t>(parent)];
    if (parentBody.lastChild < 0) {
      parentBody.firstChild = child;
    } else {
      b.bodies[static_cast<std::size_t>(parentBody.lastChild)].nextSibling = child;
    }
    parentBody.lastChild = child;
  }
  std::vector<int> roots;
  for (std::size_t i = 0; i < b.bodies.size(); ++i) {
    if (b.bodies[i].inbound < 0) roots.push_back(static_cast<int>(i));
  }
  if (roots.size() != 1) refuse("Select exactly one connected free-base articulation");

  ArticulationDesc& desc = b.result.articulation;
  desc.traversal_order = order;
  desc.asset_dir = std::filesystem::path(usd_path).parent_path().string();
  b.findColliders();
  b.reserve();
  b.visitFrom(roots.front());
  if (b.names.size() < b.bodies.size()) refuse("Disconnected USD bodies");
  desc.skeleton_tree = std::make_shared<HX::Animation::SkeletonTree>(
      std::move(b.names), std::move(b.parents), std::move(b.translations), std::move(b.rotations),
      std::move(b.jointCounts));
  b.importMeshes();
  b.releaseWalk();
  b.resolveMasses();
  warnCompositionErrors(*stage, b.result.diagnostics);
  b.result.diagnostics.warnings.push_back(
      "USD articulation: root pose, initial joint state, drive targets, damping, solver settings and "
      "self-collision are supplied by the caller. Physics material bindings, rest offsets, collision filtering "
      "and mesh material appearance are not imported.");
  return std::move(b.result);
}

}  // namespace HX::Asset
