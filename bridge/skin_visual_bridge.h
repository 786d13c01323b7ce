#pragma once
// A skinned FBX character in the scene, posed from a motion.
//
// Loading puts under the root path P the skeleton's bind pose as transform
// prims (P + "/skeleton_tree", not moved by posing) and one skinned mesh
// prim per skinned mesh of the file at P + "/" + i + "_" + token (token: the
// mesh name made path-safe, "mesh_" + i when nothing is left), each
// registered with the App as a skinned renderable with a material, a colour
// (the primary material's diffuse colour, else the palette entry i mod 4)
// and textures at slot 0 (base colour: the material's diffuse file, else a
// 1x1 white "fbx_white_fallback") and slot 5 (normal map, when the material
// has an existing file). Posing runs forward kinematics into lists the
// bridge keeps, forms each mesh's skinning palette (joint global x inverse
// bind, column-major) and hands it to the scene render system, which skins
// on the GPU.
//
// Ownership: the App and material are not owned and must outlive the
// bridge. The bridge owns its motion and the textures its renderables
// sample, so the renderables must go before the textures: remove() takes
// out what the bridge created (its prims with their renderables; P only when
// the bridge created it and it is empty then) and then frees the textures;
// destroying a live bridge removes first, and a load that fails part-way
// removes what it made before the error leaves. A moved-from bridge is
// removed (empty). Mesh prims are held by checked handles: a prim removed by
// someone else (the editor's delete) is dropped with one warning
// (removed_prims.h) by the next pose or setColor, and skipped until then.
//
// Errors: std::runtime_error with the messages below; those of the FBX
// loader, the motion, the App and the graphics device pass through. One
// thread: the App's.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_state.h"
#include "bridge/created_prims.h"
#include "bridge/handed_over_pointer.h"
#include "scene/prim.h"
#include "scene/render_component.h"

namespace HX {
class App;
class Material;
}  // namespace HX
namespace HX::Backend {
class Texture;
}

namespace HX::Bridge {

// Colour of skinned mesh i when no material colour applies.
glm::vec4 skinMeshPaletteColor(size_t meshIndex);
// P + "/" + i + "_" + safeToken(name, "mesh_" + i).
std::string skinMeshPrimPath(const std::string& rootPath, size_t meshIndex, const std::string& meshName);
// One column-major rigid matrix per transform into `out` (resized): the
// rotation normalised when its squared norm is above 0, the translation in
// the fourth column.
void jointMatricesInto(const std::vector<Animation::Transform>& globals, std::vector<glm::mat4>& out);

class SkinVisualBridge {
 public:
  struct MeshBinding {
    std::string name;               // the mesh's name in the file
    Scene::PrimHandle prim;         // empty when the App declined the mesh
    std::vector<std::string> boneNames;
    std::vector<int32_t> jointIndices;  // per bone slot, into the motion skeleton
    std::vector<glm::mat4> inverseBindMatrices;
    std::vector<glm::mat4> skinningMatrices;  // current palette; identity after loading
    glm::vec4 color{1.0f};
    std::shared_ptr<Scene::RenderComponent> renderComponent;  // empty without one
  };

  // Loads the motion of fbxPath (clip `clipIndex`, negative: the longest;
  // fps <= 0: the clip's rate; `scale`: length scale) and the skinned meshes
  // of bindFbxPath (the same file when the path strings are equal), defines
  // the character at primPath and poses it at time 0. Throws
  // "SkinVisualBridge::fromFBX requires App" / "... requires Material",
  // "SkinVisualBridge bone slot data size mismatch for mesh <name>" and
  // "SkinVisualBridge bone '<bone>' maps outside the current motion
  // skeleton".
  static SkinVisualBridge fromFBXWithBind(App* app, Material* material, const std::string& fbxPath,
                                          const std::string& bindFbxPath, const std::string& primPath, int clipIndex,
                                          float fps, float scale, bool useMaterials);
  static SkinVisualBridge fromFBX(App* app, Material* material, const std::string& fbxPath,
                                  const std::string& primPath, int clipIndex, float fps, float scale,
                                  bool useMaterials);

  SkinVisualBridge(SkinVisualBridge&& other) noexcept;
  SkinVisualBridge& operator=(SkinVisualBridge&& other) noexcept;
  SkinVisualBridge(const SkinVisualBridge&) = delete;
  SkinVisualBridge& operator=(const SkinVisualBridge&) = delete;
  ~SkinVisualBridge();

  // The motion sampled at `time` seconds (looping or clamped), applied, its
  // shape deviations at that time included (the skin deforms as the file's).
  Animation::SkeletonState applyTime(float time, bool loop);
  // Frame 0 with this root translation and one local rotation per motion
  // joint (near-zero quaternions, norm <= 1e-6, become the identity; others
  // are normalised). Throws "SkinVisualBridge::applyPose local rotation count
  // does not match motion skeleton joint count".
  Animation::SkeletonState applyPose(const Eigen::Vector3f& rootTranslation,
                                     const std::vector<Eigen::Quaternionf>& localRotations);
  // Poses every mesh from the state (rigid joints, as applyPose); without an
  // App (removed) only copies it.
  Animation::SkeletonState applyState(const Animation::SkeletonState& state);

  // Stores the colour on every binding and writes it to the mesh prims.
  void setColor(const glm::vec4& color);
  // Alpha 1 or 0 over the stored colour's RGB; the stored colour stays.
  void setVisible(bool visible);
  void setPickable(bool pickable);
  void setCastsShadow(bool castsShadow);

  // False, changing nothing, once removed. Otherwise removes what the bridge
  // created, frees its textures and bindings, forgets the App and returns
  // whether anything was removed. The motion stays.
  bool remove();

  const Animation::SkeletonMotion& motion() const { return motion_; }
  const std::vector<MeshBinding>& meshBindings() const { return meshBindings_; }
  App* app() const { return app_.get(); }
  const std::string& primPath() const { return primPath_; }

 private:
  SkinVisualBridge(App* app, std::string primPath, Animation::SkeletonMotion motion);
  // The binding's prim while it is in the scene.
  static Scene::Prim* livePrim(const MeshBinding& binding) { return binding.prim.get(); }
  void forgetRemovedMeshes();
  // applyState with each joint's matrix times its shape deviation, when given.
  Animation::SkeletonState applyState(const Animation::SkeletonState& state,
                                      const std::vector<Animation::ShapeDeviation>* deviations);

  HandedOverPointer<App> app_;
  std::string primPath_;
  Animation::SkeletonMotion motion_;
  std::vector<MeshBinding> meshBindings_;
  std::vector<Animation::Transform> globalTransforms_;
  std::vector<glm::mat4> globalMatrices_;
  std::vector<Animation::ShapeDeviation> shapeDeviations_;
  std::vector<std::unique_ptr<Backend::Texture>> textures_;
  std::unique_ptr<Backend::Texture> fallbackTexture_;
  CreatedPrims created_;
};

}  // namespace HX::Bridge
