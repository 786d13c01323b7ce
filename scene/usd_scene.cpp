#include "scene/usd_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "foundation/tangents.h"
#include "scene/transform_component.h"
#include "scene/usd/usd_exit_gate.h"
#include "scene/usd/usd_finite_values.h"
#include "scene/usd/usd_instancing.h"
#include "scene/usd/usd_repeated_meshes.h"
#include "scene/usd/usd_transforms.h"

namespace HX::Scene {

namespace {

template <class T>
T valueOr(const Usd::Prim& prim, const char* name) {
  return prim.get<T>(name).value_or(T{});
}

// Everything loadMesh reads from one mesh prim, at the default time.
struct MeshInputs {
  std::vector<int32_t> indices;
  std::vector<glm::vec3> points;
  std::vector<glm::vec3> normals;
  std::vector<glm::vec2> st;
  std::vector<int32_t> stIndices;
  std::string normalsInterpolation;
  std::string stInterpolation;
  glm::dmat4 world{1.0};
  glm::dmat3 normalMatrix{1.0};
};

// A point through the world matrix as usd-core transforms it. A coordinate
// beyond the float range comes out inf (never an out-of-range narrowing),
// for loadMesh to refuse.
glm::vec3 transformPoint(const glm::dmat4& m, const glm::vec3& p) {
  const glm::dvec3 out = Usd::transformPoint(m, glm::dvec3(p));
  const auto narrow = [](double v) { return Usd::finiteAsFloat(v) ? static_cast<float>(v) : HUGE_VALF; };
  return {narrow(out.x), narrow(out.y), narrow(out.z)};
}

// The triangles of the placed mesh's prim through `transform` (its
// placement's world matrix, or the identity for its own frame), unshared,
// with normals, texture coordinates and tangents; empty, with a line naming
// the placement, when the data cannot make a mesh there. Faces of fewer
// than three corners are left out silently (loadMesh reports them).
// `counts` are the prim's faceVertexCounts.
MeshData readMesh(const Usd::PlacedMesh& placed, const glm::dmat4& transform, const std::vector<int32_t>& counts) {
  const Usd::Prim& prim = placed.prim;
  const std::string& primPath = placed.path;
  MeshInputs in;
  in.world = transform;
  in.normalMatrix = Usd::normalMatrix(in.world);
  in.points = valueOr<std::vector<glm::vec3>>(prim, "points");
  in.normals = valueOr<std::vector<glm::vec3>>(prim, "normals");
  in.normalsInterpolation = prim.metadataToken("normals", "interpolation").value_or("vertex");
  if (prim.hasProperty("primvars:st")) {
    in.st = valueOr<std::vector<glm::vec2>>(prim, "primvars:st");
    in.stIndices = valueOr<std::vector<int32_t>>(prim, "primvars:st:indices");
    in.stInterpolation = prim.metadataToken("primvars:st", "interpolation").value_or("constant");
  }
  in.indices = valueOr<std::vector<int32_t>>(prim, "faceVertexIndices");
  // NaN or inf in the points, the texture coordinates or a transform (as
  // floats), or a point the placement carries past the float range, would
  // give NaN or inf triangles; the message names the value.
  const auto refuseUnusable = [&] {
    const std::optional<Usd::UnusableValue> bad = Usd::unusablePlacementValue(placed);
    std::cerr << "USDScene::loadMesh found an unusable value in " << primPath;
    if (bad) std::cerr << ": " << bad->text() << " (expected " << bad->expected << ")";
    std::cerr << std::endl;
    return MeshData{};
  };
  if (!Usd::allFinite(in.points) || !Usd::allFinite(in.st) || !Usd::allFinite(in.world)) return refuseUnusable();

  // Count pass. The reservation sums untrusted counts, so it is done in 64
  // bits and capped by what the index list can actually feed.
  uint64_t corners = 0;
  for (const int32_t count : counts) {
    if (count > 2) corners += 3ull * static_cast<uint64_t>(count - 2);
  }
  MeshData mesh;
  const size_t reserve = static_cast<size_t>(std::min<uint64_t>(corners, 3ull * in.indices.size()));
  mesh.positions.reserve(reserve);
  mesh.indices.reserve(reserve);
  if (!in.normals.empty()) mesh.normals.reserve(reserve);
  if (!in.st.empty()) mesh.uvs.reserve(reserve);

  const size_t indexCount = in.indices.size();
  const bool normalsPerCorner = in.normalsInterpolation == "faceVarying" && in.normals.size() == indexCount;
  const bool useNormals = normalsPerCorner || (!in.normals.empty() && in.normals.size() == in.points.size());
  const bool useSt = !in.st.empty();
  const bool stPerCorner = in.stInterpolation == "faceVarying" || in.st.size() == indexCount ||
                           (!in.stIndices.empty() && in.stIndices.size() == indexCount);
  const bool stPerPoint = !in.st.empty() && in.st.size() == in.points.size();

  const auto emitCorner = [&](size_t c) {
    if (c >= indexCount) return false;
    const int32_t p = in.indices[c];
    if (p < 0 || static_cast<size_t>(p) >= in.points.size()) return false;
    mesh.positions.push_back(transformPoint(in.world, in.points[p]));
    if (useNormals) mesh.normals.push_back(Usd::transformNormal(in.normalMatrix, in.normals[normalsPerCorner ? c : p]));
    if (useSt) {
      std::optional<glm::vec2> uv;
      if (stPerCorner) {
        std::optional<size_t> lookup = c;
        if (!in.stIndices.empty()) {
          lookup = (c < in.stIndices.size() && in.stIndices[c] >= 0) ? std::optional<size_t>(in.stIndices[c])
                                                                       : std::nullopt;
        }
        if (lookup && *lookup < in.st.size()) uv = in.st[*lookup];
      }
      if (!uv) {
        if (stPerPoint && static_cast<size_t>(p) < in.st.size()) {
          uv = in.st[p];
        } else if (in.st.size() == 1) {
          uv = in.st[0];
        }
      }
      mesh.uvs.push_back(uv.value_or(glm::vec2(0.0f)));
    }
    return true;
  };

  size_t offset = 0;
  for (const int32_t count : counts) {
    if (count <= 2) {
      if (count > 0) offset += static_cast<size_t>(count);
      continue;
    }
    const size_t n = static_cast<size_t>(count);
    if (offset + n > indexCount) {
      // A truncated index list is a broken mesh, not a partial result.
      std::cerr << "USDScene::loadMesh face index data ended early for " << primPath << std::endl;
      return MeshData{};
    }
    for (size_t k = 1; k + 1 < n; ++k) {
      const auto base = static_cast<uint32_t>(mesh.positions.size());
      if (!emitCorner(offset) || !emitCorner(offset + k) || !emitCorner(offset + k + 1)) {
        std::cerr << "USDScene::loadMesh found invalid face index for " << primPath << std::endl;
        return MeshData{};
      }
      mesh.indices.insert(mesh.indices.end(), {base, base + 1, base + 2});
    }
    offset += n;
  }

  if (!Usd::allFinite(mesh.positions)) return refuseUnusable();
  mesh.fillMissingAttributes();
  Geometry::computeTangents(mesh);
  return mesh;
}

// The schema each engine prim type is defined as, and back: the mirror gives
// a USD prim the engine type its schema stands for (XFORM for everything
// without a counterpart: Scope, typeless defs, gprims other than Mesh).
struct TypeSchema {
  PrimType type;
  const char* schema;
};
constexpr TypeSchema kTypeSchemas[] = {
    {PrimType::XFORM, "Xform"},         {PrimType::MESH, "Mesh"},        {PrimType::MESH_INSTANCE, "Xform"},
    {PrimType::CAMERA, "Camera"},       {PrimType::LIGHT, "DistantLight"}, {PrimType::RESOURCE, "Scope"},
};

const char* schemaOf(PrimType type) {
  for (const TypeSchema& t : kTypeSchemas)
    if (t.type == type) return t.schema;
  return "Xform";
}

PrimType typeOf(const Usd::Prim& prim) {
  if (prim.isA("Mesh")) return PrimType::MESH;
  if (prim.isA("Camera")) return PrimType::CAMERA;
  const std::string typeName = prim.typeName();
  if (typeName.size() > 5 && typeName.compare(typeName.size() - 5, 5, "Light") == 0) return PrimType::LIGHT;
  return PrimType::XFORM;
}

// The engine prim's local matrix is relative to its parent, whose world
// matrix the engine multiplies in; so the engine world is the stage view's
// world. A prim below a !resetXformStack! ignores its parent on the stage, so
// its engine local is the stage world expressed in the parent's frame. The
// stage view's row-vector matrix, stored m[row][column], is laid out exactly
// as glm's column-vector matrix m[column][row]: no transpose. loadScene has
// refused transforms that do not fit floats.
void mirrorTransform(const Usd::Prim& prim, Prim& mirrored) {
  const std::shared_ptr<TransformComponent> transform = mirrored.getTransformComponent();
  if (!transform || !prim.isA("Xformable")) return;
  bool resets = false;
  glm::dmat4 local = prim.localTransform(&resets);
  if (resets) {
    const glm::dmat4 parentWorld = prim.parent().localToWorld();
    // A singular parent (a zero scale) cannot be undone: the ops stand.
    if (glm::determinant(parentWorld) != 0.0) local = glm::inverse(parentWorld) * prim.localToWorld();
  }
  if (local != glm::dmat4(1.0)) transform->setLocalMatrix(glm::mat4(local));
}

// USD paths are absolute; the engine also takes "robot/x" for "/robot/x".
std::string absolutePath(const std::string& path) { return !path.empty() && path[0] == '/' ? path : "/" + path; }

}  // namespace

USDScene::USDScene() { createNew(); }

USDScene::~USDScene() {
  const Usd::OpenUsdCall call(Usd::OpenUsdCall::Teardown{});
  // The stage goes here, inside the call, and so does everything that keeps
  // it alive: the placements hold prims of it, so a stage reset alone would
  // leave its destruction (OpenUSD drops and retakes the GIL there) to the
  // members, after the call has ended. Dropped on another thread once the
  // interpreter began to exit, all of it is left to the end of the process
  // instead: OpenUSD must not run there any more.
  placementIndex_.clear();
  repeatedMeshes_.clear();
  if (!call.admitted()) {
    static_cast<void>(new Usd::StagePtr(std::move(stage_)));
    static_cast<void>(new std::optional<Usd::MeshPlacements>(std::move(placements_)));
  }
  placements_.reset();
  stage_.reset();
}

void USDScene::createNew() {
  const Usd::OpenUsdCall call;
  mirror_.reset();
  mirrorStale_ = true;
  placements_.reset();
  repeatedMeshes_.clear();
  stage_ = Usd::Stage::createInMemory();
  if (!stage_) return;
  stage_->setDefaultPrim(stage_->define("/Root", "Xform"));
}

bool USDScene::loadScene(const std::string& path) {
  const Usd::OpenUsdCall call;
  // A failed open keeps the current stage: a mistyped path must not drop
  // unsaved edits.
  Usd::StagePtr opened = Usd::Stage::open(path);
  if (!opened) {
    std::cerr << "Failed to open USD stage: " << path << std::endl;
    return false;
  }
  // A transform that is NaN or infinite as the engine's floats (1e39 is a
  // finite double) would reach every consumer of the prims' world matrices
  // (and of their descendants'); the stage is refused whole, naming the
  // first value at fault.
  for (const Usd::Prim& prim : opened->traverse(true)) {
    if (const std::optional<Usd::UnusableValue> bad = Usd::nonFiniteTransformValue(prim)) {
      std::cerr << "Failed to open USD stage: " << path << ": unusable transform value " << bad->text()
                << " (expected " << bad->expected << ")" << std::endl;
      return false;
    }
  }
  stage_ = std::move(opened);
  mirror_.reset();
  mirrorStale_ = true;
  placements_.reset();
  repeatedMeshes_.clear();
  return true;
}

void USDScene::syncMirror() {
  if (!stage_) {
    mirror_.reset();
    return;
  }
  if (!mirror_) mirror_ = std::make_unique<Prim>("", PrimType::ROOT, nullptr);
  if (!mirrorStale_) return;
  // Pre-order: a prim's parent is mirrored before it. Instance proxies are
  // prims of the scene like any other (read-only on the stage).
  for (const Usd::Prim& prim : stage_->traverse(true)) {
    if (mirror_->getPrimAtPath(prim.path()) != nullptr) continue;
    Prim* parent = mirror_->getPrimAtPath(prim.parent().path());
    if (parent == nullptr) continue;
    Prim* child = parent->addChild(prim.name(), typeOf(prim));
    if (child != nullptr) mirrorTransform(prim, *child);
  }
  mirrorStale_ = false;
}

Prim* USDScene::definePrim(const std::string& path, PrimType type) {
  const Usd::OpenUsdCall call;
  if (!stage_) {
    std::cerr << "USDScene::definePrim: no stage; call createNew() or loadScene() first" << std::endl;
    return nullptr;
  }
  const std::string usdPath = absolutePath(path);
  if (usdPath != "/" && !stage_->primAtPath(usdPath)) {
    if (refusedInsideInstance("USDScene::definePrim", usdPath)) return nullptr;
    if (!stage_->define(usdPath, schemaOf(type))) {
      std::cerr << "USDScene::definePrim: USD refused the prim path " << path << std::endl;
      return nullptr;
    }
    stageEdited();
  }
  return getPrimAtPath(usdPath);
}

Prim* USDScene::getPrimAtPath(const std::string& path) {
  const Usd::OpenUsdCall call;
  syncMirror();
  return mirror_ ? mirror_->getPrimAtPath(absolutePath(path)) : nullptr;
}

Prim* USDScene::getRootPrim() {
  const Usd::OpenUsdCall call;
  syncMirror();
  return mirror_.get();
}

bool USDScene::saveScene(const std::string& path) {
  const Usd::OpenUsdCall call;
  if (!stage_) {
    std::cerr << "No stage to save" << std::endl;
    return false;
  }
  return stage_->exportTo(path, true);
}

Usd::Prim USDScene::getPrim(const std::string& path) const {
  const Usd::OpenUsdCall call;
  return stage_ ? stage_->primAtPath(path) : Usd::Prim();
}

Usd::Prim USDScene::define(const std::string& path, const char* typeName, const char* sizeAttribute, double size) {
  const Usd::OpenUsdCall call;
  if (!stage_) {
    std::cerr << "No stage available" << std::endl;
    return {};
  }
  if (refusedInsideInstance("USDScene", path)) return {};
  Usd::Prim prim = stage_->define(path, typeName);
  if (prim) stageEdited();
  if (prim && sizeAttribute != nullptr) stage_->setDouble(prim, sizeAttribute, size);
  return prim;
}

Usd::Prim USDScene::createXform(const std::string& path) { return define(path, "Xform", nullptr, 0.0); }
Usd::Prim USDScene::createMesh(const std::string& path) { return define(path, "Mesh", nullptr, 0.0); }
Usd::Prim USDScene::createSphere(const std::string& path, double radius) {
  return define(path, "Sphere", "radius", radius);
}
Usd::Prim USDScene::createCube(const std::string& path, double size) { return define(path, "Cube", "size", size); }

bool USDScene::refusedInsideInstance(const char* caller, const std::string& path) const {
  const Usd::Prim instance = stage_->enclosingInstance(path);
  if (!instance) return false;
  std::cerr << caller << ": cannot define " << path << ": it lies inside the instance " << instance.path()
            << ", whose prims (instance proxies) are read-only" << std::endl;
  return true;
}

void USDScene::stageEdited() {
  mirrorStale_ = true;
  placements_.reset();
  repeatedMeshes_.clear();
}

const Usd::MeshPlacements& USDScene::placements() {
  if (!placements_) {
    placements_ = Usd::placeMeshes(*stage_);
    for (const std::string& warning : placements_->warnings) std::cerr << "USDScene: " << warning << std::endl;
    placementIndex_.clear();
    for (std::size_t i = 0; i < placements_->meshes.size(); ++i) {
      if (placements_->meshes[i].pointInstanced) placementIndex_.emplace(placements_->meshes[i].path, i);
    }
  }
  return *placements_;
}

std::vector<std::string> USDScene::listMeshes() {
  const Usd::OpenUsdCall call;
  std::vector<std::string> out;
  if (!stage_) return out;
  const Usd::MeshPlacements& placed = placements();
  out.reserve(placed.meshes.size());
  for (const Usd::PlacedMesh& mesh : placed.meshes) out.push_back(mesh.path);
  return out;
}

MeshData USDScene::loadMesh(const std::string& primPath) {
  const Usd::OpenUsdCall call;
  if (!stage_) {
    std::cerr << "No stage loaded" << std::endl;
    return {};
  }
  Usd::PlacedMesh placed{stage_->primAtPath(primPath), primPath};
  if (placed.prim) {
    placed.world = placed.prim.localToWorld();
  } else if (primPath.find('[') != std::string::npos) {
    // A point-instanced mesh, named as listMeshes names it.
    placements();
    if (const auto it = placementIndex_.find(primPath); it != placementIndex_.end()) {
      placed = placements_->meshes[it->second];
    }
  }
  if (!placed.prim) {
    std::cerr << "Prim not found: " << primPath << std::endl;
    return {};
  }
  if (!placed.prim.isA("Mesh")) {
    std::cerr << "Prim is not a mesh: " << primPath << std::endl;
    return {};
  }
  // Faces of fewer than three corners are reported by every call; the rest
  // of a mesh drawn many times is read once (usd/usd_repeated_meshes.h).
  const std::vector<int32_t> counts = valueOr<std::vector<int32_t>>(placed.prim, "faceVertexCounts");
  for (const int32_t count : counts) {
    if (count <= 2) {
      std::cerr << "USDScene::loadMesh skipping degenerate face in " << primPath << " with " << count << " vertices"
                << std::endl;
    }
  }
  return repeatedMeshes_.load(placed,
                              [&](const glm::dmat4& transform) { return readMesh(placed, transform, counts); });
}

void USDScene::printHierarchy() const {
  const Usd::OpenUsdCall call;
  if (!stage_) {
    std::cout << "No stage loaded" << std::endl;
    return;
  }
  std::cout << "=== USD Scene Hierarchy ===" << std::endl;
  const Usd::Prim defaultPrim = stage_->defaultPrim();
  // Depth-first with an explicit stack, so deep stages cannot overflow.
  std::vector<std::pair<Usd::Prim, size_t>> stack{{stage_->pseudoRoot(), 0}};
  while (!stack.empty()) {
    auto [prim, depth] = std::move(stack.back());
    stack.pop_back();
    std::cout << std::string(2 * depth, ' ') << prim.name() << " [" << prim.typeName() << "]"
              << (defaultPrim && prim == defaultPrim ? " (default)" : "") << std::endl;
    const std::vector<Usd::Prim> children = prim.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  std::cout << "===========================" << std::endl;
}

}  // namespace HX::Scene
