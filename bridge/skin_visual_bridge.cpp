/*
 * Loads an FBX character into the scene as skinned meshes and poses it by sending new skinning
 * matrices to the render system. fromFBX leads into fromFBXWithBind, which builds one MeshBinding
 * per mesh and ends with applyTime. applyTime, applyPose and the public applyState all end in the
 * private applyState, which turns a state into joint matrices and those into each binding's
 * palette. The setters reach the same bindings through checked prim handles. A non-null app_ marks
 * a live bridge; remove(), also called by the destructor and move assignment, takes the
 * renderables out, frees the textures and then clears it.
 */
#include "bridge/skin_visual_bridge.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <glm/gtc/type_ptr.hpp>

#include "animation/skinning.h"
#include "app/app.h"
#include "asset/fbx/fbx_loader.h"
#include "backend/graphics_device.h"
#include "bridge/removed_prims.h"
#include "bridge/rigid_matrix.h"
#include "render/material.h"
#include "render/scene_render_system.h"
#include "scene/prim_path.h"
#include "scene/scene_backend.h"
#include "scene/selection_component.h"

namespace HX::Bridge {

namespace {

constexpr std::array<glm::vec4, 4> kPalette{{
    {0.82f, 0.78f, 0.68f, 1.0f},
    {0.42f, 0.58f, 0.92f, 1.0f},
    {0.88f, 0.45f, 0.34f, 1.0f},
    {0.55f, 0.78f, 0.48f, 1.0f},
}};

// The error_code overload reports a failed lookup as false instead of throwing, so an unreachable
// texture path falls back like a missing one.
bool fileExists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

}  // namespace

// Wraps around: mesh 5 gets entry 1, as 5 % 4 = 1.
glm::vec4 skinMeshPaletteColor(size_t meshIndex) { return kPalette[meshIndex % kPalette.size()]; }

// The index keeps meshes of the same name at separate paths. Under "/hero", mesh 3 with no usable
// name becomes "/hero/3_mesh_3".
std::string skinMeshPrimPath(const std::string& rootPath, size_t meshIndex, const std::string& meshName) {
  const std::string index = std::to_string(meshIndex);
  return rootPath + "/" + index + "_" + Scene::PrimPath::safeToken(meshName, "mesh_" + index);
}

void jointMatricesInto(const std::vector<Animation::Transform>& globals, std::vector<glm::mat4>& out) {
  out.resize(globals.size());
  for (size_t j = 0; j < globals.size(); ++j) {
    Eigen::Quaternionf q = globals[j].rotation;
    // A zero quaternion is left as it is; rigidMatrix then yields the identity rotation, because
    // all its products are 0 and the diagonal stays 1.
    if (q.squaredNorm() > 0.0f) q.normalize();
    const Eigen::Vector3f& t = globals[j].translation;
    // The glm::quat constructor takes w first, unlike the x, y, z, w order of the Eigen
    // coefficients.
    out[j] = rigidMatrix(glm::vec3(t.x(), t.y(), t.z()), glm::quat(q.w(), q.x(), q.y(), q.z()));
  }
}

SkinVisualBridge::SkinVisualBridge(App* app, std::string primPath, Animation::SkeletonMotion motion)
    : app_(app), primPath_(std::move(primPath)), motion_(std::move(motion)) {}

// Moving app_ leaves the source without an App, so the source's destructor finds nothing to
// remove.
SkinVisualBridge::SkinVisualBridge(SkinVisualBridge&& other) noexcept = default;

SkinVisualBridge& SkinVisualBridge::operator=(SkinVisualBridge&& other) noexcept {
  // Without this test, self-assignment would remove the very character that is to be kept.
  if (this == &other) return *this;
  // The character this bridge shows goes before its textures do.
  try {
    // The operator is noexcept, so an exception leaving it would end the program; hence the
    // catch-all.
    remove();
  } catch (...) {
  }
  app_ = std::move(other.app_);
  primPath_ = std::move(other.primPath_);
  motion_ = std::move(other.motion_);
  meshBindings_ = std::move(other.meshBindings_);
  globalTransforms_ = std::move(other.globalTransforms_);
  globalMatrices_ = std::move(other.globalMatrices_);
  shapeDeviations_ = std::move(other.shapeDeviations_);
  textures_ = std::move(other.textures_);
  fallbackTexture_ = std::move(other.fallbackTexture_);
  created_ = std::move(other.created_);
  return *this;
}

SkinVisualBridge::~SkinVisualBridge() {
  // The renderables sample the textures freed below: a live bridge takes
  // them out first. Removal is scene and renderer bookkeeping; a failure
  // there must not escape a destructor.
  try {
    // Returns at once for a bridge that was moved from or already removed, as its app_ is null.
    remove();
  } catch (...) {
  }
}

SkinVisualBridge SkinVisualBridge::fromFBX(App* app, Material* material, const std::string& fbxPath,
                                           const std::string& primPath, int clipIndex, float fps, float scale,
                                           bool useMaterials) {
  // Passing the same string twice makes the comparison in fromFBXWithBind choose the single-file
  // loader.
  return fromFBXWithBind(app, material, fbxPath, fbxPath, primPath, clipIndex, fps, scale, useMaterials);
}

SkinVisualBridge SkinVisualBridge::fromFBXWithBind(App* app, Material* material, const std::string& fbxPath,
                                                   const std::string& bindFbxPath, const std::string& primPath,
                                                   int clipIndex, float fps, float scale, bool useMaterials) {
  if (app == nullptr) throw std::runtime_error("SkinVisualBridge::fromFBX requires App");
  if (material == nullptr) throw std::runtime_error("SkinVisualBridge::fromFBX requires Material");

  // The strings are compared, not the files: two spellings of one path go through
  // loadCharacterWithBind.
  Asset::FBXCharacterData character =
      fbxPath == bindFbxPath ? Asset::FBXLoader::loadCharacter(fbxPath, clipIndex, fps, scale)
                             : Asset::FBXLoader::loadCharacterWithBind(fbxPath, bindFbxPath, clipIndex, fps, scale);
  // From here on a failure unwinds `bridge`, whose destructor removes what
  // was put into the scene so far before its textures are freed.
  SkinVisualBridge bridge(app, primPath, std::move(character.motion));
  Scene::SceneBackend* scene = app->getScene();
  const std::string skeletonPath = primPath + "/skeleton_tree";
  // Noted before the prims are defined, so that created_ can tell them from prims already in the
  // scene when remove() runs.
  bridge.created_.noteDefine(scene, skeletonPath);
  // Reads the tree from the bridge, since character.motion was moved into it above.
  Scene::defineSkeletonTree(scene, skeletonPath, *bridge.motion_.tree());

  bridge.meshBindings_.reserve(character.skinned_meshes.size());
  Backend::GraphicsDevice* device = app->getGraphicsDevice();
  // Without a device no texture is made, but the meshes are still added and posed.
  if (device != nullptr) {
    // desc.data points at this local array, which lives through the createTexture call but not
    // beyond this block.
    unsigned char white[4] = {255, 255, 255, 255};
    Backend::TextureDesc desc;
    desc.width = 1;
    desc.height = 1;
    desc.channels = 4;
    desc.data = white;
    desc.path = "fbx_white_fallback";
    bridge.fallbackTexture_ = device->createTexture(desc);
  }

  const int numJoints = bridge.motion_.numJoints();
  Scene::SceneRenderSystem& renderSystem = app->getSceneRenderSystem();
  for (size_t i = 0; i < character.skinned_meshes.size(); ++i) {
    Asset::FBXSkinnedMeshInfo& mesh = character.skinned_meshes[i];
    const Asset::FBXMeshMetadata& meta = mesh.metadata;
    const std::string path = skinMeshPrimPath(primPath, i, meta.name);
    const int primary = meta.primary_material_index;
    // info stays null when materials are switched off or the primary index is out of range; the
    // mesh then gets a palette colour, the white base texture and no normal map.
    const Asset::FBXMaterialInfo* info =
        useMaterials && primary >= 0 && static_cast<size_t>(primary) < meta.materials.size()
            ? &meta.materials[static_cast<size_t>(primary)]
            : nullptr;
    const glm::vec4 color = info ? glm::vec4(info->diffuse_color[0], info->diffuse_color[1], info->diffuse_color[2],
                                             info->diffuse_color[3])
                                 : skinMeshPaletteColor(i);

    MeshBinding binding;
    binding.name = meta.name;
    binding.boneNames = mesh.bone_names;
    // The bone tables are copied here because skinned_mesh_data is moved into the App further
    // down.
    binding.jointIndices = mesh.skinned_mesh_data.boneNodeIndices;
    binding.inverseBindMatrices = mesh.skinned_mesh_data.inverseBindMatrices;
    // The three lists run in parallel, one entry per bone slot, and the loop below uses one k for
    // both names and indices.
    if (binding.boneNames.size() != binding.jointIndices.size() ||
        binding.jointIndices.size() != binding.inverseBindMatrices.size())
      throw std::runtime_error("SkinVisualBridge bone slot data size mismatch for mesh " + meta.name);
    // Each index later selects a matrix from globalMatrices_, which holds one per motion joint:
    // with 24 joints only 0 to 23 pass. The check matters most when the meshes come from another
    // file than the motion.
    for (size_t k = 0; k < binding.jointIndices.size(); ++k) {
      if (binding.jointIndices[k] < 0 || binding.jointIndices[k] >= numJoints)
        throw std::runtime_error("SkinVisualBridge bone '" + binding.boneNames[k] +
                                 "' maps outside the current motion skeleton");
    }
    // One matrix per bone slot, holding the identity until the applyTime call at the end of
    // loading computes the first palette.
    binding.skinningMatrices.assign(binding.jointIndices.size(), glm::mat4(1.0f));
    binding.color = color;

    bridge.created_.noteDefine(scene, path);
    const auto made =
        app->addSkinnedMeshPrim(material, path, std::move(mesh.skinned_mesh_data), glm::vec3(0.0f), color, true);
    // When the App makes no prim, the binding is still kept, with an empty handle. That does not
    // count as removed, so the binding stays in the list and only the scene updates skip it.
    if (Scene::Prim* prim = made.prim) {
      binding.prim = Scene::PrimHandle(prim);
      binding.renderComponent = prim->getRenderComponent();
    }
    bridge.meshBindings_.push_back(std::move(binding));
    // binding has been moved from, so the rest of the loop reads the stored copy.
    const MeshBinding& bound = bridge.meshBindings_.back();

    // Each mesh loads its own copies: nothing is shared between meshes or
    // bridges, so removing one frees exactly what it used.
    if (device == nullptr) continue;
    // base and normal are plain pointers to textures owned by the bridge. They stay valid when
    // textures_ grows, because only the unique_ptrs move, not the textures.
    Backend::Texture* base = bridge.fallbackTexture_.get();
    Backend::Texture* normal = nullptr;
    if (info != nullptr && info->has_diffuse_texture && fileExists(info->diffuse_texture_path)) {
      bridge.textures_.push_back(device->createTexture(info->diffuse_texture_path, true));
      base = bridge.textures_.back().get();
    }
    if (info != nullptr && info->has_normal_texture && fileExists(info->normal_texture_path)) {
      bridge.textures_.push_back(device->createTexture(info->normal_texture_path, true));
      normal = bridge.textures_.back().get();
    }
    if (!bound.renderComponent) continue;
    renderSystem.setTexture(*bound.renderComponent, base, 0);
    if (normal != nullptr) renderSystem.setTexture(*bound.renderComponent, normal, TextureRole::NORMAL);
  }

  // Runs after the loop so that every binding gets its first palette.
  bridge.applyTime(0.0f, true);
  return bridge;
}

// Pose and shape deviations are sampled with the same time and loop flag, so they belong to the
// same moment. A motion without deviations takes the rigid path.
Animation::SkeletonState SkinVisualBridge::applyTime(float time, bool loop) {
  Animation::SkeletonState state = motion_.sample(time, loop);
  if (!motion_.hasShapeDeviations()) return applyState(state);
  motion_.sampleShapeDeviationsInto(time, loop, shapeDeviations_);
  return applyState(state, &shapeDeviations_);
}

Animation::SkeletonState SkinVisualBridge::applyPose(const Eigen::Vector3f& rootTranslation,
                                                     const std::vector<Eigen::Quaternionf>& localRotations) {
  // The loop below writes state.rotations[j] for each given rotation, so a longer list would run
  // past its end and a shorter one would leave frame 0 rotations in place.
  if (localRotations.size() != static_cast<size_t>(motion_.numJoints()))
    throw std::runtime_error(
        "SkinVisualBridge::applyPose local rotation count does not match motion skeleton joint count");
  // Frame 0 serves as a template that supplies the skeleton tree; its root translation and
  // rotations are all replaced.
  Animation::SkeletonState state = motion_.frame(0);
  state.rootTranslation = rootTranslation;
  for (size_t j = 0; j < localRotations.size(); ++j) {
    const Eigen::Quaternionf& q = localRotations[j];
    // Dividing by a norm near zero would blow up rounding noise into an arbitrary rotation, so
    // such input becomes the identity.
    state.rotations[j] = q.norm() <= 1e-6f ? Eigen::Quaternionf::Identity() : q.normalized();
  }
  return applyState(state);
}

Animation::SkeletonState SkinVisualBridge::applyState(const Animation::SkeletonState& state) {
  return applyState(state, nullptr);
}

Animation::SkeletonState SkinVisualBridge::applyState(const Animation::SkeletonState& state,
                                                      const std::vector<Animation::ShapeDeviation>* deviations) {
  if (app_ == nullptr) return state;
  state.computeGlobalTransformsInto(globalTransforms_);
  jointMatricesInto(globalTransforms_, globalMatrices_);
  // The loop stops at the shorter list, so joints without a deviation keep their rigid matrix.
  if (deviations != nullptr) {
    // The joint matrices times the motion's shape deviations, as the
    // motion's own global matrices give them: what the file's skin deforms by.
    for (size_t j = 0; j < globalMatrices_.size() && j < deviations->size(); ++j)
      globalMatrices_[j] = glm::make_mat4(Animation::deformedGlobalMatrix(globalTransforms_[j], (*deviations)[j]).data());
  }
  Scene::SceneRenderSystem& renderSystem = app_->getSceneRenderSystem();
  // Erases entries of meshBindings_, so it has to come before the loop over them.
  forgetRemovedMeshes();
  for (MeshBinding& binding : meshBindings_) {
    // Computed for bindings without a renderable too, so meshBindings() shows the current palette
    // for each of them.
    Animation::Skinning::computeSkinningMatricesInto(binding.jointIndices, binding.inverseBindMatrices,
                                                     globalMatrices_, binding.skinningMatrices);
    // The shared_ptr can keep a render component alive after its prim is gone, so the component
    // alone does not prove that the mesh is still in the scene.
    if (binding.renderComponent && livePrim(binding) != nullptr)
      renderSystem.updateSkinning(*binding.renderComponent, binding.skinningMatrices);
  }
  return state;
}

void SkinVisualBridge::forgetRemovedMeshes() {
  RemovedPrimReport report("SkinVisualBridge");
  // The return type is spelled out because a lambda would otherwise return the handle by value and
  // copy it for each entry. Erased entries are not seen again, so a new report per call does not
  // repeat their warning.
  dropRemovedEntries(meshBindings_, report, [](const MeshBinding& binding) -> const Scene::PrimHandle& {
    return binding.prim;
  });
}

void SkinVisualBridge::setColor(const glm::vec4& color) {
  forgetRemovedMeshes();
  for (MeshBinding& binding : meshBindings_) {
    // Stored even when the binding has no prim. The write below uses the colour's own alpha, so it
    // replaces the alpha set by an earlier setVisible.
    binding.color = color;
    if (Scene::Prim* prim = livePrim(binding)) prim->setDisplayColorAlpha(color);
  }
}

// Removed prims are skipped here but their bindings stay. A stored alpha of 0.5 is not used:
// showing the mesh writes 1.
void SkinVisualBridge::setVisible(bool visible) {
  for (const MeshBinding& binding : meshBindings_)
    if (Scene::Prim* prim = livePrim(binding))
      prim->setDisplayColorAlpha(glm::vec4(glm::vec3(binding.color), visible ? 1.0f : 0.0f));
}

// Applies to prims now in the scene; the flag is not kept in the binding.
void SkinVisualBridge::setPickable(bool pickable) {
  for (const MeshBinding& binding : meshBindings_) {
    Scene::Prim* prim = livePrim(binding);
    if (prim == nullptr) continue;
    std::shared_ptr<Scene::SelectionComponent> selection = prim->getSelectionComponent();
    if (!selection) selection = prim->addSelectionComponent();
    selection->setPickable(pickable);
  }
}

void SkinVisualBridge::setCastsShadow(bool castsShadow) {
  for (const MeshBinding& binding : meshBindings_)
    if (binding.renderComponent && livePrim(binding) != nullptr) binding.renderComponent->setCastsShadow(castsShadow);
}

bool SkinVisualBridge::remove() {
  if (app_ == nullptr) return false;
  bool removed = false;
  // A mesh prim that was there before the bridge stays; only the renderable
  // the bridge registered on it goes.
  for (const MeshBinding& binding : meshBindings_) {
    Scene::Prim* prim = livePrim(binding);
    // Skips prims the bridge created, as removeFrom takes those out below, and bindings with no
    // prim or renderable to detach.
    if (prim == nullptr || !binding.renderComponent || created_.owns(prim->getPath())) continue;
    app_->removePrim(app_->getSceneRenderSystem().handle(*binding.renderComponent), prim);
    removed = true;
  }
  // removeFrom is called first because || would skip it once removed is already true.
  removed = created_.removeFrom(*app_) || removed;
  meshBindings_.clear();
  // Freed only now that the renderables sampling them have been taken out.
  textures_.clear();
  fallbackTexture_.reset();
  globalTransforms_.clear();
  globalMatrices_.clear();
  shapeDeviations_.clear();
  // Cleared last, since the removal above needs it; a second remove() then returns false and
  // applyState just hands the state back.
  app_ = nullptr;
  return removed;
}

}  // namespace HX::Bridge
