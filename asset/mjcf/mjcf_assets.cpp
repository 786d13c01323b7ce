#include "asset/mjcf/mjcf_assets.h"

#include <cfloat>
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
#include "asset/obj/obj_loader.h"
#include "asset/mesh_scale.h"
#include "asset/mesh_welding.h"
#include "asset/msh_loader.h"
#include "asset/urdf/urdf_mesh_paths.h"
#include "foundation/base_utils.h"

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
  VertexListMesh lists;
  for (size_t i = 0; i < n; ++i) lists.vertices.emplace_back(vertex[3 * i], vertex[3 * i + 1], vertex[3 * i + 2]);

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
  if (const std::optional<std::string> fault = faceIndexFault(face, n)) {
    throw FileRefusal(fmt::format("{}: {}", describeElement(m), *fault));
  }

  for (size_t i = 0; i < normal.size(); i += 3) lists.normals.emplace_back(normal[i], normal[i + 1], normal[i + 2]);
  for (size_t i = 0; i < texcoord.size(); i += 2) lists.uvs.emplace_back(texcoord[i], texcoord[i + 1]);
  lists.faces.assign(face.begin(), face.end());
  // Vertices only: the mesh is their convex hull, as MuJoCo makes it once
  // the mesh is scaled and placed; whether there is one is known now.
  if (face.empty() && !Detail::convexHullTriangles(lists.vertices)) {
    throw FileRefusal(fmt::format(
        "{} gives vertices but no faces, and its {} vertices have no convex hull with volume (fewer than four "
        "distinct points, or all in one plane)",
        describeElement(m), n));
  }
  return std::make_shared<const HX::Scene::MeshData>(finishVertexListMesh(lists));
}

// The first of the element and its classes that gives `attribute` at all,
// blank included (MuJoCo refuses a blank keyword or integer); null when none.
const XMLElement* firstGiver(const Attributes& a, const char* attribute) {
  const XMLElement* giver = nullptr;
  a.forEachSource([&](const XMLElement* e) { return (giver = e->Attribute(attribute) ? e : nullptr) != nullptr; });
  return giver;
}

// The inertia mode of a mesh: its own or its class's word, else the
// compiler's. The document's keywords were checked as it was read, so a
// word that is given is one of the modes.
Detail::MeshInertia meshInertiaOf(const Attributes& a, const Compiler& compiler) {
  const XMLElement* giver = firstGiver(a, "inertia");
  if (giver == nullptr) return compiler.meshInertia;
  return Detail::meshInertiaFromWord(giver->Attribute("inertia")).value_or(compiler.meshInertia);
}

// The bound of a mesh's hull: -1 (MuJoCo's default) for none, else at least
// 4 vertices.
size_t maxHullVerticesOf(const Attributes& a) {
  const XMLElement* giver = firstGiver(a, "maxhullvert");
  if (giver == nullptr) return Detail::kUnboundedHull;
  const std::optional<int> bound = Detail::readInteger(giver->Attribute("maxhullvert"));
  if (!bound || (*bound != -1 && *bound < 4)) {
    refuseAttribute(giver, "maxhullvert", "-1 for no bound, or an integer of at least 4");
  }
  return *bound == -1 ? Detail::kUnboundedHull : static_cast<size_t>(*bound);
}

// A mesh's refpos and refquat, its own only (MuJoCo takes neither from a
// class).
void readMeshFrame(const XMLElement* m, MeshAssetInfo& info) {
  if (const std::vector<float> p = readList(m, "refpos"); !p.empty()) info.refPos = {p[0], p[1], p[2]};
  if (const std::vector<float> q = readList(m, "refquat"); !q.empty()) {
    const Eigen::Quaternionf quat(q[0], q[1], q[2], q[3]);
    // The squared norm of finite numbers can overflow; normalise by the
    // largest component first.
    const float largest = quat.coeffs().cwiseAbs().maxCoeff();
    if (!(largest > 0.0f)) refuseAttribute(m, "refquat", "a quaternion w x y z that is not zero");
    info.refQuat = Eigen::Quaternionf(quat.coeffs() / largest).normalized();
  }
}

// A mesh file that an included file declares: MuJoCo 4.0.1 reads it from the
// mesh folder when it is there, else from beside the included file.
void findIncludedMeshFile(const XMLElement* m, const std::string& meshDir, MeshAssetInfo& info) {
  const auto* source = static_cast<const SourceLine*>(m->GetUserData());
  if (source == nullptr || source->file.empty() || fs::path(info.file).is_absolute()) return;
  std::error_code ec;
  if (fs::exists(fs::path(meshDir) / info.file, ec)) return;
  const fs::path beside = fs::absolute(fs::path(source->file).parent_path() / info.file, ec).lexically_normal();
  if (fs::exists(beside, ec)) {
    info.file = beside.string();
  } else {
    info.alsoSought = fmt::format("'{}', beside '{}' which declares the mesh", beside.string(), source->file);
  }
}

}  // namespace

MeshAssets readMeshAssets(const XMLElement* root, const ClassTable& classes, const Compiler& compiler,
                          ImportDiagnostics& diagnostics) {
  MeshAssets meshes;
  std::unordered_map<std::string, const XMLElement*> named;  // the element that took each name
  for (const XMLElement* asset = root->FirstChildElement("asset"); asset;
       asset = asset->NextSiblingElement("asset")) {
    for (const XMLElement* m = asset->FirstChildElement("mesh"); m; m = m->NextSiblingElement("mesh")) {
      const char* file = m->Attribute("file");
      const char* name = m->Attribute("name");
      const bool inlineData = !Detail::isBlankText(m->Attribute("vertex"));
      std::string key = name && *name ? name : "";
      if (key.empty() && file && *file) key = fs::path(file).stem().string();
      if (key.empty()) continue;
      if (const auto [first, added] = named.try_emplace(key, m); !added) {
        throw FileRefusal(fmt::format("{} and {} are both named '{}' (a mesh without a name is named by its file's "
                                      "stem); MuJoCo refuses repeated mesh names",
                                      describeElement(first->second), describeElement(m), key));
      }
      const char* cls = m->Attribute("class");
      const Attributes a(m, classChain(classes, cls ? cls : "", MESH));
      MeshAssetInfo info;
      info.element = describeElement(m);
      if (file) {
        info.file = file;
        findIncludedMeshFile(m, compiler.meshDir, info);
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
      readMeshFrame(m, info);
      info.maxHullVertices = maxHullVerticesOf(a);
      info.inertia = meshInertiaOf(a, compiler);
      meshes.emplace(std::move(key), std::move(info));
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

namespace {

bool isMshFile(const std::string& path) { return asciiLower(fs::path(path).extension().string()) == ".msh"; }

}  // namespace

LoadedMesh& MeshCache::load(const MeshAssetInfo& asset, const std::string& source) {
  const Eigen::Vector3f s = asset.scale * importScale_;
  const Eigen::Vector3f& p = asset.refPos;
  const Eigen::Quaternionf& q = asset.refQuat;
  const std::string key =
      fmt::format("{}|{:.9g},{:.9g},{:.9g}|{:.9g},{:.9g},{:.9g}|{:.9g},{:.9g},{:.9g},{:.9g}|{}", source, s.x(), s.y(),
                  s.z(), p.x(), p.y(), p.z(), q.w(), q.x(), q.y(), q.z(), asset.maxHullVertices);
  if (const auto it = meshes_.find(key); it != meshes_.end()) return it->second;
  if (!isUsableMeshScale(s)) {
    throw std::runtime_error(fmt::format("MJCF mesh has an invalid scale: {} {} {}", s.x(), s.y(), s.z()));
  }
  // An OBJ's first object alone, as MuJoCo compiles it (notes say what else
  // the file holds); an OBJ whose faces give no triangle is its vertices' hull.
  Detail::CollisionMeshNotes notes;
  HX::Scene::MeshData mesh;
  try {
    if (asset.inlineMesh) {
      mesh = *asset.inlineMesh;
    } else if (isMshFile(source)) {
      mesh = loadMsh(source, &diagnostics_);
    } else if (verticesOnly(source)) {
      mesh.positions = loadObjVertices(source);
    } else {
      mesh = Detail::loadCollisionMesh(source, "MJCF", Detail::FacelessMesh::CONVEX_HULL, &diagnostics_,
                                       Detail::ObjObjects::FIRST, &notes);
    }
  } catch (const std::exception& e) {
    if (asset.alsoSought.empty()) throw;
    throw std::runtime_error(fmt::format("{}; not found at {} either", e.what(), asset.alsoSought));
  }
  if (notes.objectsLeftOut > 0 && warnedObjects_.insert(source).second) {
    diagnostics_.warnings.push_back(fmt::format(
        "{}: OBJ file '{}' holds {} objects or groups with faces; as MuJoCo compiles a mesh, only the first one's faces "
        "are read (for its mass, inertia and what is drawn) and the {} after it left out, while its collision hull "
        "spans every vertex of the file",
        asset.element, source, notes.objectsLeftOut + 1, notes.objectsLeftOut));
  }
  // The file's vertices, which MuJoCo's hull of the mesh spans, moved and
  // scaled alike.
  HX::Scene::MeshData fileVertices;
  fileVertices.positions = std::move(notes.fileVertices);
  for (HX::Scene::MeshData* m : {&mesh, &fileVertices}) {
    // MuJoCo: v' = scale ⊙ (refquat⁻¹ (v − refpos)).
    if (asset.moved()) placeMesh(*m, q.conjugate(), -(q.conjugate() * p));
    scaleMesh(*m, s);  // a mirroring scale keeps the faces outward
    for (const glm::vec3& v : m->positions) {
      if (std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) continue;
      throw FileRefusal(fmt::format(
          "{}: its refpos ({:g} {:g} {:g}) and scale ({:g} {:g} {:g}) place a vertex of '{}' beyond single precision "
          "(above {:g}), which MuJoCo refuses",
          asset.element, p.x(), p.y(), p.z(), asset.scale.x(), asset.scale.y(), asset.scale.z(), source, FLT_MAX));
    }
  }
  LoadedMesh loaded;
  // A mesh of part of its file: no file holds it as it is.
  loaded.ownData = notes.madeHull || notes.objectsLeftOut > 0 || carriedAsIs(asset, source);
  if (!fileVertices.positions.empty()) {
    // The mesh's faces are drawn and weighed; what collides, and what
    // inertia="convex" weighs, is the hull of the whole file, as in MuJoCo.
    if (std::optional<HX::Scene::MeshData> hull =
            Detail::convexHullMesh(fileVertices.positions, asset.maxHullVertices)) {
      loaded.hull = std::make_shared<HX::Scene::MeshData>(std::move(*hull));
    }
  } else if (mesh.indices.empty()) {
    // Vertices only: their convex hull, as MuJoCo makes it.
    std::optional<HX::Scene::MeshData> hull = Detail::convexHullMesh(mesh.positions, asset.maxHullVertices);
    if (!hull) {
      throw std::runtime_error(fmt::format("mesh of {} vertices without faces has no convex hull with volume (fewer "
                                           "than four distinct points, or all in one plane): {}",
                                           mesh.positions.size(), source));
    }
    mesh = std::move(*hull);
  } else if (asset.maxHullVertices != Detail::kUnboundedHull) {
    if (std::optional<HX::Scene::MeshData> hull = Detail::convexHullMesh(mesh.positions, asset.maxHullVertices)) {
      loaded.hull = std::make_shared<HX::Scene::MeshData>(std::move(*hull));
    }
  }
  loaded.data = std::make_shared<HX::Scene::MeshData>(std::move(mesh));
  return meshes_.emplace(key, std::move(loaded)).first->second;
}

bool MeshCache::carriedAsIs(const MeshAssetInfo& asset, const std::string& source) {
  if (asset.inlineMesh || asset.moved() || isMshFile(source)) return true;
  return verticesOnly(source);
}

bool MeshCache::carried(const MeshAssetInfo& asset, const std::string& source) {
  if (carriedAsIs(asset, source)) return true;
  const auto [it, added] = severalObjects_.try_emplace(source, false);
  if (added) it->second = holdsSeveralObjObjects(source);
  return it->second;
}

bool MeshCache::verticesOnly(const std::string& path) {
  const auto [it, added] = verticesOnly_.try_emplace(path, false);
  if (added) it->second = isVerticesOnlyObj(path);
  return it->second;
}

}  // namespace HX::Asset::Mjcf
