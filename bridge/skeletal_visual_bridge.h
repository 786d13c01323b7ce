#pragma once
// A skeleton pose shown in the scene as a stick figure: a sphere at every
// joint and a capsule along every bone (from a joint's parent to the joint).
//
// Under the root path P the visual makes two mesh prims: P + "/bones", a
// debug-draw line set with one capsule instance per bone, and P + "/joints",
// a unit sphere with one instance per joint. The first state that can be
// drawn creates them; every later state only replaces the instance
// transforms and colours of the two renderables (nothing is created, the
// lists are reused), so a figure can be re-posed every frame. Hiding sets
// instance alphas to 0 instead of removing anything.
//
// Positions are the joints' global translations (SkeletonState forward
// kinematics), in scene world units; colours RGBA in [0, 1].
//
// The App and the material are not owned and must outlive the visual while
// it is defined. Destroying a visual leaves its prims in the scene; remove()
// takes out only what the visual created (P itself only when the visual
// created it and it is empty then). Errors of forward kinematics and of
// debug draw (std::invalid_argument) pass through after the state was
// stored. The two prims may be deleted from the scene underneath the visual
// (the editor's delete): the next state then drops the renderable of the
// deleted one with one warning (removed_prims.h) and never makes it again.
// Runs on the App's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "animation/skeleton_motion.h"
#include "animation/skeleton_state.h"
#include "bridge/created_prims.h"
#include "bridge/handed_over_pointer.h"
#include "scene/prim.h"

namespace HX {
class App;
class Material;
}  // namespace HX
namespace HX::Scene {
class SceneBackend;
}

namespace HX::Bridge {

struct SkeletalVisualConfig {
  glm::vec4 bone_color{0.686f, 0.867f, 1.0f, 1.0f};
  glm::vec4 joint_color{1.0f, 0.745f, 0.675f, 1.0f};
  float bone_radius = 0.006f;   // capsule radius (at least 1e-5 is drawn)
  float joint_radius = 0.025f;  // sphere radius (at least 1e-5 is drawn)
  int segments = 8;             // radial segments of the capsules
  bool visible = true;
  bool show_joints = true;
};

// The figure of one pose, computed from joint global positions in tree
// order: one bone (parent position -> joint position) per joint with a
// parent, in joint order; one matrix T(position) * S(r) per joint with
// r = max(jointRadius, 1e-5). The outputs are resized, not reallocated when
// large enough.
void buildBoneSegments(const std::vector<Animation::Transform>& globals, const std::vector<int>& parents,
                       std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends);
void buildJointTransforms(const std::vector<Animation::Transform>& globals, float jointRadius,
                          std::vector<glm::mat4>& transforms);

class SkeletalVisualBridge {
 public:
  static constexpr uint32_t kNoRenderable = 0xFFFFFFFFu;

  SkeletalVisualBridge() = default;
  // A moved-from visual is empty (no App), so only one of the two removes.
  SkeletalVisualBridge(SkeletalVisualBridge&&) noexcept = default;
  SkeletalVisualBridge& operator=(SkeletalVisualBridge&&) noexcept = default;
  SkeletalVisualBridge(const SkeletalVisualBridge&) = delete;
  SkeletalVisualBridge& operator=(const SkeletalVisualBridge&) = delete;

  // A visual drawing into `app` with `material` at `path`, posed at `state`
  // (or at the motion sampled at `time` seconds, looping or clamped). A null
  // App or material gives a visual that only stores states.
  static SkeletalVisualBridge define(App* app, Material* material, const std::string& path,
                                     const Animation::SkeletonState& state, const SkeletalVisualConfig& config = {});
  static SkeletalVisualBridge define(App* app, Material* material, const std::string& path,
                                     const Animation::SkeletonMotion& motion, float time, bool loop,
                                     const SkeletalVisualConfig& config = {});

  // Stores a copy of the state, then draws it (creating the renderables the
  // first time they can be made).
  void applyState(const Animation::SkeletonState& state);
  void applyMotion(const Animation::SkeletonMotion& motion, float time, bool loop);

  // Redraw the stored state when the flag changes; no-ops otherwise.
  void setVisible(bool visible);
  void setShowJoints(bool showJoints);
  // The pickable flag of the bones' or joints' prim (a selection component
  // is added when missing); nothing without an App, scene or prim.
  void setBonePickable(bool pickable);
  void setJointPickable(bool pickable);
  void setPickable(bool pickable);

  // False, changing nothing, for an empty or removed visual. Otherwise takes
  // the visual's prims and renderables out of the scene, forgets the App,
  // the state and both handles, and returns whether anything was removed.
  bool remove();

  uint32_t boneHandle() const { return boneRenderable_; }
  uint32_t jointHandle() const { return jointRenderable_; }
  App* app() const { return app_.get(); }
  Material* material() const { return material_; }
  const std::string& primPath() const { return primPath_; }
  const SkeletalVisualConfig& config() const { return config_; }
  const std::optional<Animation::SkeletonState>& lastState() const { return lastState_; }

 private:
  std::string bonesPath() const { return primPath_ + "/bones"; }
  std::string jointsPath() const { return primPath_ + "/joints"; }
  // A prim the visual draws into, watched for deletion from the scene.
  struct WatchedPrim {
    Scene::PrimHandle handle;
    bool removed = false;  // deleted by someone else: not drawn again
    void watch(Scene::SceneBackend* scene, const std::string& path);
  };
  void forgetRemovedPrims();
  void setPrimPickable(const std::string& path, bool pickable);
  // Detaches the renderable from a prim the visual did not create.
  void detachBorrowed(const std::string& path, uint32_t handle);

  HandedOverPointer<App> app_;
  Material* material_ = nullptr;
  std::string primPath_;
  SkeletalVisualConfig config_;
  std::optional<Animation::SkeletonState> lastState_;
  uint32_t boneRenderable_ = kNoRenderable;
  uint32_t jointRenderable_ = kNoRenderable;
  WatchedPrim bonesPrim_, jointsPrim_;
  CreatedPrims created_;
  // Reused by every applyState.
  std::vector<Animation::Transform> globals_;
  std::vector<glm::vec3> starts_, ends_;
  std::vector<glm::vec4> colors_;
  std::vector<glm::mat4> jointTransforms_;
};

}  // namespace HX::Bridge
