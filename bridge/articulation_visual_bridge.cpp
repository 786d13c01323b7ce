/*
 * Shows an articulated robot in a scene. The description's meshes are loaded and posed once into
 * an asset; instantiating it creates a root prim with one child per body, placed by forward
 * kinematics. The joint and root setters change the kinematic state alone, and applyPose() then
 * writes the new transforms to the body prims. With a base path, meshes are defined there and
 * referenced, so several robots can share them; without one, the prims take the meshes directly.
 * Split mode gives a body's visuals their own child prims and colours. Raw prim pointers are kept
 * beside handles, which are checked for removal before the pointers are used.
 */
#include "bridge/articulation_visual_bridge.h"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <unordered_set>

#include "asset/obj/obj_loader.h"
#include "asset/stl/stl_loader.h"
#include "asset/mesh_scale.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "bridge/collision_shape_mesh.h"
#include "bridge/removed_prims.h"
#include "bridge/rigid_matrix.h"
#include "scene/articulation_binding_component.h"
#include "scene/articulation_component.h"
#include "scene/prim_path.h"
#include "scene/selection_component.h"

namespace HX::Bridge {

using HX::Asset::ArticulationDesc;
using HX::Asset::CollisionGeomDesc;
using HX::Scene::ArticulationPrimRole;
using HX::Scene::MeshData;
using HX::Scene::Prim;
using HX::Scene::PrimType;
using HX::Scene::SceneBackend;

namespace {

// The body matrices hold rotation and translation alone, so the uniform display scale travels to
// the prim as this separate attribute.
const char* const kDisplayScale = "xformOp:scale";

glm::vec3 toGlm(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }
glm::vec4 toGlm(const Eigen::Vector4f& v) { return {v.x(), v.y(), v.z(), v.w()}; }
// glm::quat's constructor takes w first.
glm::quat toGlm(const Eigen::Quaternionf& q) { return {q.w(), q.x(), q.y(), q.z()}; }

// Rejects negative indices as well as those past the end; with n = 0 no index passes.
bool validBody(int index, int n) { return index >= 0 && index < n; }

// "/robot/urdf" with "../meshes/a.stl" gives "/robot/meshes/a.stl". The ".." is folded in the text
// without touching the disk, and an absolute mesh file replaces the asset directory altogether.
std::string resolveMeshPath(const std::string& assetDir, const std::string& meshFile) {
  return (std::filesystem::path(assetDir) / meshFile).lexically_normal().string();
}

// From the last '.' of the whole path, lower-cased; empty without a '.'.
std::string lowerExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {};
  std::string ext = path.substr(dot);
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can take on non-ASCII bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Mesh data embedded in the description wins over the file name. It is returned as a copy, because
// the caller poses the result in place and the description must keep its unposed mesh. An
// extension other than .stl or .obj throws.
MeshData loadVisualMesh(const HX::Asset::VisualGeomDesc& visual, const std::string& assetDir) {
  if (visual.mesh_data) return *visual.mesh_data;
  const std::string path = resolveMeshPath(assetDir, visual.mesh_file);
  const std::string ext = lowerExtension(path);
  if (ext == ".stl") return HX::Asset::loadStl(path);
  // Coloured by the description: the OBJ's MTL is not read.
  if (ext == ".obj") return HX::Asset::loadObj(path, std::nullopt, {.read_materials = false});
  throw std::runtime_error("Unsupported visual mesh extension: " + path);
}

// The mesh scaled (a mirroring scale keeps its faces outward), then placed.
void poseVisualMesh(MeshData& mesh, const Eigen::Vector3f& t, const Eigen::Quaternionf& q,
                    const Eigen::Vector3f& s) {
  // Scaling comes first, along the mesh's own axes; after the rotation a non-uniform scale would
  // stretch it along the body's axes instead.
  HX::Asset::scaleMesh(mesh, s);
  for (glm::vec3& p : mesh.positions) p = toGlm(Eigen::Vector3f(t + q * Eigen::Vector3f(p.x, p.y, p.z)));
  // Normals are directions, so they take the rotation but not the translation.
  for (glm::vec3& n : mesh.normals) n = toGlm(Eigen::Vector3f(q * Eigen::Vector3f(n.x, n.y, n.z)));
}

// Prim-safe, unique names of the body prims (the bindings keep the originals).
std::vector<std::string> bodyPrimNames(const HX::Animation::SkeletonTree& tree) {
  std::vector<std::string> names;
  names.reserve(static_cast<size_t>(tree.numJoints()));
  std::unordered_map<std::string, int> counts;
  // The counts number names per base, so a generated name could equal one already given to another
  // body. This set records every name issued, and the loop below asks for another until one is
  // new.
  std::unordered_set<std::string> taken;
  for (int i = 0; i < tree.numJoints(); ++i) {
    const std::string base = HX::Scene::PrimPath::safeToken(tree.nodeName(i), "body_" + std::to_string(i));
    std::string name = HX::Scene::PrimPath::makeUniqueChildName(counts, base);
    while (!taken.insert(name).second) name = HX::Scene::PrimPath::makeUniqueChildName(counts, base);
    names.push_back(std::move(name));
  }
  return names;
}

// numbered("/assets", "/body_", 3) gives "/assets/body_3". Shared meshes are defined and later
// looked up through this same function, so both sides must pass the same index.
std::string numbered(const std::string& base, const char* stem, size_t index) {
  return base + stem + std::to_string(index);
}

// translation(scale·t) × rotation(q) of one global transform.
glm::mat4 bodyMatrix(const HX::Animation::Transform& g, float scale) {
  // The scale multiplies the translation and leaves the rotation block orthonormal: at scale 2 a
  // body 0.5 above the root is placed at 1.0, while its geometry grows through the scale
  // attribute.
  return rigidMatrix(toGlm(Eigen::Vector3f(scale * g.translation)), toGlm(g.rotation));
}

void bind(Prim& prim, ArticulationPrimRole role, int body, const std::string& name, const std::string& root) {
  prim.addArticulationBindingComponent()->setBinding(role, body, name, root);
}

}  // namespace

// ---- per-body derivations ---------------------------------------------

VisualGeomAssets buildVisualGeomAssets(const ArticulationDesc& desc) {
  // Keeps the order of the description, so an asset's index is also its visual's index there. The
  // body index is copied unchecked; the functions that use it test it with validBody.
  VisualGeomAssets assets;
  assets.reserve(desc.visual_geoms.size());
  for (const HX::Asset::VisualGeomDesc& visual : desc.visual_geoms) {
    MeshData mesh = loadVisualMesh(visual, desc.asset_dir);
    poseVisualMesh(mesh, visual.pos, visual.quat, visual.scale);
    ArticulationVisualBridgeAsset::VisualGeomAsset asset;
    asset.body_index = visual.body_index;
    // Held by shared pointer so that prims can refer to this one mesh without copying it. Code
    // that wants to change the geometry must copy it first.
    asset.mesh = std::make_shared<MeshData>(std::move(mesh));
    asset.rgba = visual.rgba;
    assets.push_back(std::move(asset));
  }
  return assets;
}

std::vector<bool> buildBodyHasVisualMap(int n, const VisualGeomAssets& assets) {
  // A negative n is clamped to 0, since its conversion to size_t would ask for an enormous vector.
  std::vector<bool> has(static_cast<size_t>(std::max(n, 0)), false);
  for (const auto& asset : assets) {
    if (validBody(asset.body_index, n) && asset.mesh) has[static_cast<size_t>(asset.body_index)] = true;
  }
  return has;
}

// The first visual of a body in description order decides its colour: red then blue on body 2
// gives red. Bodies without a visual stay dark grey.
std::vector<Eigen::Vector4f> buildBodyColorsFromVisuals(int n, const VisualGeomAssets& assets) {
  const size_t count = static_cast<size_t>(std::max(n, 0));
  std::vector<Eigen::Vector4f> colours(count, Eigen::Vector4f(0.15f, 0.15f, 0.15f, 1.0f));
  // A separate flag is needed because a visual may itself have the default grey; comparing colours
  // would then let a later visual override it.
  std::vector<bool> set(count, false);
  for (const auto& asset : assets) {
    if (!validBody(asset.body_index, n) || set[static_cast<size_t>(asset.body_index)]) continue;
    set[static_cast<size_t>(asset.body_index)] = true;
    colours[static_cast<size_t>(asset.body_index)] = asset.rgba;
  }
  return colours;
}

// Merges the collision shapes of one body into a single mesh in the body's frame. Geoms for which
// no shape mesh can be built are skipped, so the result may be empty and callers must test for
// that.
MeshData buildCollisionMesh(const std::vector<CollisionGeomDesc>& geoms) {
  MeshData result;
  for (const CollisionGeomDesc& geom : geoms) {
    std::optional<MeshData> shape = buildShapeMesh(geom, geom.mesh_data.get());
    if (!shape) continue;
    const ShapeFrame frame = shapeFrame(geom);
    for (glm::vec3& p : shape->positions) p = toGlm(Eigen::Vector3f(frame.centre + frame.rotation * Eigen::Vector3f(p.x, p.y, p.z)));
    for (glm::vec3& n : shape->normals) n = toGlm(Eigen::Vector3f(frame.rotation * Eigen::Vector3f(n.x, n.y, n.z)));
    shape->uvs.clear();
    // The tangents were not turned with the positions and normals above, so they would no longer
    // match the surface.
    shape->tangents.clear();
    appendMesh(result, *shape);
  }
  return result;
}

// Gives one mesh per body: its visuals merged, else its collision shapes, else null. Merging loses
// the separate visual colours, which is why a body prim takes the single colour from
// buildBodyColorsFromVisuals.
std::vector<std::shared_ptr<MeshData>> buildBodyMeshesFromVisuals(int n, const VisualGeomAssets& assets,
                                                                 const CollisionGeomMap& collisionGeoms) {
  const size_t count = static_cast<size_t>(std::max(n, 0));
  std::vector<std::optional<MeshData>> merged(count);
  for (const auto& asset : assets) {
    if (!validBody(asset.body_index, n) || !asset.mesh) continue;
    std::optional<MeshData>& body = merged[static_cast<size_t>(asset.body_index)];
    if (!body) {
      // Copies the first visual's mesh, because the following ones are appended to it and the
      // asset's own mesh is shared with the split visual prims.
      body = *asset.mesh;
    } else {
      appendMesh(*body, *asset.mesh);
    }
  }
  std::vector<std::shared_ptr<MeshData>> meshes(count);
  for (size_t b = 0; b < count; ++b) {
    if (merged[b]) {
      meshes[b] = std::make_shared<MeshData>(std::move(*merged[b]));
      continue;
    }
    // Reached just for bodies that had no visual mesh, so collision shapes are never mixed into a
    // visual one.
    const auto it = collisionGeoms.find(static_cast<int>(b));
    if (it == collisionGeoms.end() || it->second.empty()) continue;
    MeshData fallback = buildCollisionMesh(it->second);
    // Geoms that yielded no vertices leave the slot null, and the body becomes a plain frame
    // without a mesh.
    if (!fallback.positions.empty()) meshes[b] = std::make_shared<MeshData>(std::move(fallback));
  }
  return meshes;
}

// ---- the asset --------------------------------------------------------

ArticulationVisualBridgeAsset ArticulationVisualBridgeAsset::fromData(const ArticulationDesc& desc, float scale,
                                                                      const std::string& assetPath) {
  ArticulationVisualBridgeAsset asset;
  asset.desc = desc;
  asset.scale = scale;
  asset.assetPath = assetPath;
  // File loading happens here, once per asset, and an unsupported mesh extension throws from this
  // call. The display scale is not baked into these meshes.
  asset.visualGeomAssets = buildVisualGeomAssets(asset.desc);
  std::cout << "ArticulationVisualBridgeAsset loaded: " << asset.numBodies() << " bodies, "
            << asset.desc.visual_geoms.size() << " meshes\n";
  return asset;
}

ArticulationVisualBridgeAsset ArticulationVisualBridgeAsset::fromURDF(const std::string& path, float scale,
                                                                      const std::string& order,
                                                                      HX::Utils::CoordinateSystem target) {
  // The loader gets scale 1 because the instance applies the scale itself; passing it to both
  // would apply it twice, so 2 would act as 4.
  ArticulationVisualBridgeAsset asset = fromData(HX::Asset::URDFLoader::load(path, 1.0f, order, target), scale, "");
  asset.assetPath = path;
  return asset;
}

ArticulationVisualBridgeAsset ArticulationVisualBridgeAsset::fromMJCF(const std::string& path, float scale,
                                                                      const std::string& order,
                                                                      HX::Utils::CoordinateSystem target) {
  // Loaded at scale 1 for the same reason as in fromURDF.
  ArticulationVisualBridgeAsset asset = fromData(HX::Asset::MJCFLoader::load(path, 1.0f, order, target), scale, "");
  asset.assetPath = path;
  return asset;
}

int ArticulationVisualBridgeAsset::numBodies() const {
  // A description without a skeleton counts as having no bodies.
  return desc.skeleton_tree ? desc.skeleton_tree->numJoints() : 0;
}

// Defines the meshes that instances refer to by path. Split mode writes one prim per visual,
// numbered by asset index, plus merged prims for bodies without visuals; otherwise every body with
// geometry gets a merged prim. Calling it again with the same base path leaves existing meshes in
// place, so instantiate() can call it for each robot.
void ArticulationVisualBridgeAsset::defineMeshAssets(SceneBackend* backend, const std::string& basePath,
                                                     bool split) const {
  if (backend == nullptr || basePath.empty()) return;
  const int n = numBodies();
  const std::vector<bool> hasVisual = buildBodyHasVisualMap(n, visualGeomAssets);
  // Keeps an existing mesh, rewrites the colour. False when the backend
  // defines no prims, which then holds for every path.
  const auto define = [&](const std::string& path, const std::shared_ptr<MeshData>& mesh,
                          const Eigen::Vector4f& colour) {
    Prim* prim = backend->definePrim(path, PrimType::MESH);
    if (prim == nullptr) return false;
    if (!prim->getMeshData()) prim->setMeshData(mesh);
    prim->setDisplayColorAlpha(toGlm(colour));
    return true;
  };
  if (split) {
    for (size_t j = 0; j < visualGeomAssets.size(); ++j) {
      const auto& asset = visualGeomAssets[j];
      if (asset.mesh && !define(numbered(basePath, "/visual_", j), asset.mesh, asset.rgba)) return;
    }
  }
  const auto meshes = buildBodyMeshesFromVisuals(n, visualGeomAssets, desc.collision_geoms);
  const auto colours = buildBodyColorsFromVisuals(n, visualGeomAssets);
  for (size_t k = 0; k < meshes.size(); ++k) {
    // In split mode a body with visuals is drawn through its visual prims, so a merged mesh for it
    // would have no user.
    if (!meshes[k] || (split && hasVisual[k])) continue;
    if (!define(numbered(basePath, "/body_", k), meshes[k], colours[k])) return;
  }
}

// Builds the prims in a fixed order: kinematics and root, shared meshes, body prims, split visuals
// under them, and last the metadata, which needs the final render count. Throws when there is no
// backend or the root cannot be defined.
ArticulationVisualBridge ArticulationVisualBridgeAsset::instantiate(SceneBackend* backend,
                                                                    const std::string& primPath,
                                                                    const std::string& basePath,
                                                                    bool split) const {
  if (backend == nullptr) {
    throw std::runtime_error("ArticulationVisualBridge: no scene backend to instantiate '" + primPath + "' in");
  }
  ArticulationVisualBridge bridge;
  bridge.fk = HX::Animation::SkeletonFK::fromData(desc, scale);
  const int n = numBodies();
  Prim* root = backend->definePrim(primPath, PrimType::XFORM);
  if (root == nullptr) {
    throw std::runtime_error("ArticulationVisualBridge: the scene backend defines no prims; cannot instantiate '" +
                             primPath + "'");
  }
  const std::string& rootPath = root->getPath();
  // Fills the global transforms of the initial state, which place the bodies in the loop below;
  // applyPose() later reuses the same buffer.
  bridge.fk.state.computeGlobalTransformsInto(bridge._globals);
  // Both vectors are indexed by body, with a null pointer standing for a body that has no prim.
  bridge._bodyPrims.assign(static_cast<size_t>(n), nullptr);
  bridge._bodyHandles.assign(static_cast<size_t>(n), HX::Scene::PrimHandle());

  std::vector<std::shared_ptr<MeshData>> bodyMeshes;
  // With a base path the merged meshes are built in defineMeshAssets instead, and the bodies find
  // them there by path.
  if (basePath.empty()) bodyMeshes = buildBodyMeshesFromVisuals(n, visualGeomAssets, desc.collision_geoms);
  const auto colours = buildBodyColorsFromVisuals(n, visualGeomAssets);
  const auto hasVisual = buildBodyHasVisualMap(n, visualGeomAssets);
  // Must run before the body loop, which decides between a mesh instance and a plain frame by
  // looking these prims up.
  if (!basePath.empty()) defineMeshAssets(backend, basePath, split);

  const HX::Animation::SkeletonTree& tree = *bridge.fk.tree;
  const std::vector<std::string> primNames = bodyPrimNames(tree);
  const glm::vec3 displayScale(scale);
  const auto addRender = [&](Prim* prim, int body) { bridge.addRenderPrim(prim, body); };
  for (int i = 0; i < n; ++i) {
    const size_t ui = static_cast<size_t>(i);
    const std::string bodyPath = HX::Scene::PrimPath::join(rootPath, primNames[ui]);
    // False for a split body that has visuals: its prim is then just a frame for its visual
    // children, and a mesh of its own would draw the geometry twice.
    const bool keepsOwnMesh = !(split && hasVisual[ui]);
    Prim* prim = nullptr;
    bool render = false;
    if (!basePath.empty()) {
      const std::string source = numbered(basePath, "/body_", ui);
      // A body without any geometry has no source prim here and falls through to the plain frame
      // below.
      Prim* shared = backend->getPrimAtPath(source);
      if (shared != nullptr && shared->getMeshData() && keepsOwnMesh) {
        prim = backend->definePrim(bodyPath, PrimType::MESH_INSTANCE);
        prim->setMeshSourcePath(source);
        render = true;
      }
    } else if (bodyMeshes[ui] && keepsOwnMesh) {
      prim = backend->definePrim(bodyPath, PrimType::MESH);
      render = true;
    }
    // Bodies without a mesh of their own still get a prim, so that every body has a frame to move
    // and to hang split visuals on.
    if (prim == nullptr) prim = backend->definePrim(bodyPath, PrimType::XFORM);
    prim->setDisplayColorAlpha(toGlm(colours[ui]));
    prim->setAttribute<glm::vec3>(kDisplayScale, displayScale);
    // All body prims are direct children of the root, whatever their place in the skeleton, so the
    // global transform serves as the local matrix. Nesting them by joint would apply parent
    // transforms twice.
    prim->setLocalMatrix(bodyMatrix(bridge._globals[ui], scale));
    bind(*prim, ArticulationPrimRole::BODY_FRAME, i, tree.nodeName(i), rootPath);
    bridge._bodyPrims[ui] = prim;
    bridge._bodyHandles[ui] = prim->handle();
    if (prim->getType() == PrimType::MESH && basePath.empty()) prim->setMeshData(bodyMeshes[ui]);
    if (render) addRender(prim, i);
  }

  if (split) {
    // Child names count per body, while shared sources use the asset index. With visuals 0, 1 and
    // 2 on bodies 0, 1 and 1, body 1 gets children visual_0 and visual_1, whose sources are
    // visual_1 and visual_2.
    std::vector<int> counters(static_cast<size_t>(n), 0);
    for (size_t j = 0; j < visualGeomAssets.size(); ++j) {
      const auto& asset = visualGeomAssets[j];
      const int b = asset.body_index;
      if (!validBody(b, n) || bridge._bodyPrims[static_cast<size_t>(b)] == nullptr || !asset.mesh) continue;
      const int k = counters[static_cast<size_t>(b)]++;
      const std::string path = numbered(bridge._bodyPrims[static_cast<size_t>(b)]->getPath(), "/visual_",
                                        static_cast<size_t>(k));
      // No local matrix is set on the visual: its pose within the body is already baked into the
      // mesh vertices, so it simply follows the body prim.
      Prim* prim = backend->definePrim(path, basePath.empty() ? PrimType::MESH : PrimType::MESH_INSTANCE);
      if (basePath.empty()) {
        prim->setMeshData(asset.mesh);
      } else {
        prim->setMeshSourcePath(numbered(basePath, "/visual_", j));
      }
      prim->setDisplayColorAlpha(toGlm(asset.rgba));
      bind(*prim, ArticulationPrimRole::VISUAL_GEOM, b, tree.nodeName(b), rootPath);
      addRender(prim, b);
    }
  }

  // An existing component is reused, so instantiating again on the same root rewrites its metadata
  // instead of adding a second component.
  auto component = root->getArticulationComponent();
  if (!component) component = root->addArticulationComponent();
  component->setArticulationMetadata(rootPath, assetPath, basePath, n,
                                     static_cast<int32_t>(bridge._renderPrims.size()), split);
  std::cout << "ArticulationVisualBridge instantiated: " << n << " bodies\n";
  return bridge;
}

// ---- the instance -----------------------------------------------------

ArticulationVisualBridge ArticulationVisualBridge::fromData(const ArticulationDesc& desc, SceneBackend* backend,
                                                            const std::string& primPath, float scale,
                                                            const std::string& basePath) {
  return ArticulationVisualBridgeAsset::fromData(desc, scale, "").instantiate(backend, primPath, basePath, false);
}

ArticulationVisualBridge ArticulationVisualBridge::fromURDF(const std::string& path, SceneBackend* backend,
                                                            const std::string& primPath, float scale,
                                                            const std::string& order, const std::string& basePath,
                                                            HX::Utils::CoordinateSystem target) {
  return ArticulationVisualBridgeAsset::fromURDF(path, scale, order, target)
      .instantiate(backend, primPath, basePath, false);
}

ArticulationVisualBridge ArticulationVisualBridge::fromMJCF(const std::string& path, SceneBackend* backend,
                                                            const std::string& primPath, float scale,
                                                            const std::string& order, const std::string& basePath,
                                                            HX::Utils::CoordinateSystem target) {
  return ArticulationVisualBridgeAsset::fromMJCF(path, scale, order, target)
      .instantiate(backend, primPath, basePath, false);
}

// Changes the kinematic state and leaves the prims where they are; applyPose() moves them, so
// several joints can be set before one update.
void ArticulationVisualBridge::setJointRotation(int joint, const Eigen::Quaternionf& rotation) {
  fk.setJointRotation(joint, rotation);
}

// Shows in the scene at the next applyPose(), as with joint rotations.
void ArticulationVisualBridge::setRootTranslation(const Eigen::Vector3f& translation) {
  fk.setRootTranslation(translation);
}

// The three vectors run in parallel: entry j of each describes the same render prim. Whatever adds
// or drops an entry must do so in all of them.
void ArticulationVisualBridge::addRenderPrim(Prim* prim, int32_t body) {
  _renderPrims.push_back(prim);
  _renderHandles.push_back(prim->handle());
  _renderPrimBodyIndices.push_back(body);
}

// Clears out pointers to prims that have left the scene, and must run before a stored pointer is
// followed. It is const so that lookups such as bodyPrim() can call it, though it edits the cached
// lists.
void ArticulationVisualBridge::forgetRemovedPrims() const {
  // One atomic load per prim while nothing was removed.
  const auto gone = [](const HX::Scene::PrimHandle& handle) { return !handle.path().empty() && handle.expired(); };
  if (std::none_of(_bodyHandles.begin(), _bodyHandles.end(), gone) &&
      std::none_of(_renderHandles.begin(), _renderHandles.end(), gone))
    return;
  RemovedPrimReport report("ArticulationVisualBridge");
  for (size_t i = 0; i < _bodyPrims.size(); ++i) {
    if (!report.removed(_bodyHandles[i])) continue;
    // The slot is emptied, not erased, because its position is the body index and later bodies
    // must keep theirs.
    _bodyPrims[i] = nullptr;
    _bodyHandles[i] = HX::Scene::PrimHandle();
  }
  // Render entries are closed up in order instead: with A, B, C and B removed, C moves to slot 1
  // and the lists shrink to 2. Positions can therefore shift, and the body of an entry must be
  // read from the index list.
  size_t kept = 0;
  for (size_t j = 0; j < _renderPrims.size(); ++j) {
    if (report.removed(_renderHandles[j])) continue;
    _renderPrims[kept] = _renderPrims[j];
    _renderHandles[kept] = std::move(_renderHandles[j]);
    _renderPrimBodyIndices[kept] = _renderPrimBodyIndices[j];
    ++kept;
  }
  _renderPrims.resize(kept);
  _renderHandles.resize(kept);
  _renderPrimBodyIndices.resize(kept);
}

// Pushes the current kinematic state to the body prims. Split visuals need no update of their own,
// being children of the bodies.
void ArticulationVisualBridge::applyPose() {
  forgetRemovedPrims();
  fk.state.computeGlobalTransformsInto(_globals);
  // Bounds the loop by the shorter list, so neither is read past its end if their sizes differ.
  const size_t count = std::min(_bodyPrims.size(), _globals.size());
  for (size_t i = 0; i < count; ++i) {
    if (_bodyPrims[i] == nullptr) continue;
    _bodyPrims[i]->setLocalMatrix(bodyMatrix(_globals[i], fk.scale));
  }
}

// Unlike the setters, this also updates the prims at once.
void ArticulationVisualBridge::resetToZeroPose() {
  fk.resetToZeroPose();
  applyPose();
}

// Affects the prims that draw something, not the plain body frames. The selection component is
// created on first use, even when picking is being turned off.
void ArticulationVisualBridge::setPickable(bool pickable) {
  forgetRemovedPrims();
  for (Prim* prim : _renderPrims) {
    if (prim == nullptr) continue;
    auto selection = prim->getSelectionComponent();
    if (!selection) selection = prim->addSelectionComponent();
    selection->setPickable(pickable);
  }
}

// Returns null for a body whose prim was removed from the scene, and throws for an index outside
// the range, so callers must still test the result.
Prim* ArticulationVisualBridge::bodyPrim(int index) const {
  forgetRemovedPrims();
  if (index < 0 || static_cast<size_t>(index) >= _bodyPrims.size()) {
    throw std::out_of_range("ArticulationVisualBridge::bodyPrim: body index " + std::to_string(index) +
                            " outside [0, " + std::to_string(_bodyPrims.size()) + ")");
  }
  return _bodyPrims[static_cast<size_t>(index)];
}

int ArticulationVisualBridge::numBodies() const { return fk.tree ? fk.tree->numJoints() : 0; }

}  // namespace HX::Bridge
