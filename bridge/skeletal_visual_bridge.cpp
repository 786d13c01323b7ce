/*
 * Draws a skeleton pose as bone capsules and joint spheres, through one renderable for each kind.
 * Both define overloads and applyMotion lead into applyState, which stores the pose, runs forward
 * kinematics into globals_, drops prims deleted from the scene, then creates or updates the two
 * renderables. The visibility setters run applyState again on the stored pose, so lastState_ and
 * config_ together decide what is drawn. colors_ is shared scratch space, filled for the bones and
 * then again for the joints. After remove() a state is still stored but no longer drawn.
 */
#include "bridge/skeletal_visual_bridge.h"

#include <algorithm>
#include <utility>

#include "app/app.h"
#include "app/debug_draw.h"
#include "bridge/removed_prims.h"
#include "scene/scene_backend.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace HX::Bridge {

namespace {

// Floor for the joint scale: a radius of zero or below would otherwise give a singular or mirrored
// instance matrix.
constexpr float kMinRadius = 1e-5f;

glm::vec3 toGlm(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }

}  // namespace

void buildBoneSegments(const std::vector<Animation::Transform>& globals, const std::vector<int>& parents,
                       std::vector<glm::vec3>& starts, std::vector<glm::vec3>& ends) {
  starts.clear();
  ends.clear();
  // Lists of different length are cut to the shorter one, so both indexings by j stay in range.
  const size_t n = std::min(globals.size(), parents.size());
  for (size_t j = 0; j < n; ++j) {
    const int p = parents[j];
    // Roots have a negative parent and give no bone. Parents {-1, 0, 1} give two segments, 0 to 1
    // and 1 to 2, so bone index and joint index differ.
    if (p < 0 || static_cast<size_t>(p) >= globals.size()) continue;
    starts.push_back(toGlm(globals[static_cast<size_t>(p)].translation));
    ends.push_back(toGlm(globals[j].translation));
  }
}

void buildJointTransforms(const std::vector<Animation::Transform>& globals, float jointRadius,
                          std::vector<glm::mat4>& transforms) {
  const float r = std::max(jointRadius, kMinRadius);
  transforms.resize(globals.size());
  for (size_t j = 0; j < globals.size(); ++j) {
    glm::mat4& m = transforms[j];
    // glm::mat4(r) puts r on the whole diagonal, the bottom right element included; the next line
    // replaces the fourth column and so sets that element back to 1.
    m = glm::mat4(r);
    m[3] = glm::vec4(toGlm(globals[j].translation), 1.0f);
  }
}

SkeletalVisualBridge SkeletalVisualBridge::define(App* app, Material* material, const std::string& path,
                                                  const Animation::SkeletonState& state,
                                                  const SkeletalVisualConfig& config) {
  SkeletalVisualBridge visual;
  visual.app_ = app;
  visual.material_ = material;
  visual.primPath_ = path;
  visual.config_ = config;
  visual.applyState(state);
  return visual;
}

SkeletalVisualBridge SkeletalVisualBridge::define(App* app, Material* material, const std::string& path,
                                                  const Animation::SkeletonMotion& motion, float time, bool loop,
                                                  const SkeletalVisualConfig& config) {
  return define(app, material, path, motion.sample(time, loop), config);
}

void SkeletalVisualBridge::applyMotion(const Animation::SkeletonMotion& motion, float time, bool loop) {
  applyState(motion.sample(time, loop));
}

void SkeletalVisualBridge::applyState(const Animation::SkeletonState& state) {
  // The setters pass *lastState_ itself, and the address test skips copying the state onto itself.
  // Storing comes before the null check below, so a visual without an App or material still
  // remembers its pose.
  if (!lastState_ || &state != &*lastState_) lastState_ = state;
  if (app_ == nullptr || material_ == nullptr) return;
  const Animation::SkeletonState& pose = *lastState_;
  pose.computeGlobalTransformsInto(globals_);

  // Has to run before the drawing below, which would otherwise update a renderable whose prim is
  // gone.
  forgetRemovedPrims();

  // Bones (none once their prim was deleted from the scene).
  buildBoneSegments(globals_, pose.tree->parentIndices(), starts_, ends_);
  glm::vec4 boneColor = config_.bone_color;
  if (!config_.visible) boneColor.a = 0.0f;
  // One colour per segment; the list must match starts_ and ends_ in length.
  colors_.assign(starts_.size(), boneColor);
  if (!bonesPrim_.removed) {
    if (boneRenderable_ == kNoRenderable) {
      const std::string path = bonesPath();
      // Noted before the draw call makes the prim, because remove() later asks created_ whether
      // this path belongs to the visual or was there already.
      created_.noteDefine(app_->getScene(), path);
      boneRenderable_ = Scene::DebugDraw::logLines(app_, material_, path, starts_, ends_, colors_,
                                                   config_.bone_radius, config_.segments);
      app_->setRenderableCastsShadow(boneRenderable_, false);
      bonesPrim_.watch(app_->getScene(), path);
    } else {
      Scene::DebugDraw::updateLines(app_, boneRenderable_, starts_, ends_, colors_);
    }
  }

  // Joints: hidden ones keep their instances at alpha 0; never shown, never made.
  if (jointsPrim_.removed || (!config_.show_joints && jointRenderable_ == kNoRenderable)) return;
  glm::vec4 jointColor = config_.joint_color;
  if (!config_.show_joints || !config_.visible) jointColor.a = 0.0f;
  // Refilled with one entry per joint, which is not the bone count: a tree of 20 joints with one
  // root has 19 bones.
  colors_.assign(globals_.size(), jointColor);
  if (jointRenderable_ == kNoRenderable) {
    App::MeshPrimDesc desc;
    desc.material = material_;
    desc.path = jointsPath();
    // Radius 1, so the scale in each instance matrix is the drawn radius itself.
    desc.meshData = Scene::Prim::createSphereData(1.0f, 16, 8);
    desc.color = glm::vec4(1.0f);
    desc.doubleSided = false;
    desc.castsShadow = false;
    created_.noteDefine(app_->getScene(), desc.path);
    jointRenderable_ = app_->addMeshPrim(std::move(desc)).handle;
    app_->setRenderableCastsShadow(jointRenderable_, false);
    // Without a renderable there is nothing to watch or update; the handle stays unset, so the
    // next state tries to create the joints again.
    if (jointRenderable_ == kNoRenderable) return;
    jointsPrim_.watch(app_->getScene(), jointsPath());
  }
  buildJointTransforms(globals_, config_.joint_radius, jointTransforms_);
  app_->updateRenderableTransforms(jointRenderable_, jointTransforms_, &colors_);
}

// With no scene or no prim at the path the handle stays empty, and RemovedPrimReport does not
// count an empty handle as removed.
void SkeletalVisualBridge::WatchedPrim::watch(Scene::SceneBackend* scene, const std::string& path) {
  const Scene::Prim* prim = scene != nullptr ? scene->getPrimAtPath(path) : nullptr;
  handle = prim != nullptr ? prim->handle() : Scene::PrimHandle();
}

void SkeletalVisualBridge::forgetRemovedPrims() {
  RemovedPrimReport report("SkeletalVisualBridge");
  // The App took the renderable out with the prim; the handle is not reused.
  for (auto [prim, renderable] : {std::pair{&bonesPrim_, &boneRenderable_}, std::pair{&jointsPrim_, &jointRenderable_}}) {
    if (!report.removed(prim->handle)) continue;
    // The flag is what stops applyState from making the prim again, since the reset renderable
    // handle alone would look like one not yet created.
    prim->removed = true;
    // The report lives for one call only, so the emptied handle is what keeps the warning from
    // being printed again at the next state.
    prim->handle = Scene::PrimHandle();
    *renderable = kNoRenderable;
  }
}

void SkeletalVisualBridge::setVisible(bool visible) {
  if (config_.visible == visible) return;
  config_.visible = visible;
  if (lastState_) applyState(*lastState_);
}

// Switching the joints on for the first time creates their prim, through applyState; switching
// them off later only sets their alpha to 0.
void SkeletalVisualBridge::setShowJoints(bool showJoints) {
  if (config_.show_joints == showJoints) return;
  config_.show_joints = showJoints;
  if (lastState_) applyState(*lastState_);
}

// The flag goes straight to the prim and is not stored, so a call made before the prim exists has
// no effect on the one created later.
void SkeletalVisualBridge::setPrimPickable(const std::string& path, bool pickable) {
  if (app_ == nullptr || app_->getScene() == nullptr) return;
  Scene::Prim* prim = app_->getScene()->getPrimAtPath(path);
  if (prim == nullptr) return;
  std::shared_ptr<Scene::SelectionComponent> selection = prim->getSelectionComponent();
  if (!selection) selection = prim->addSelectionComponent();
  selection->setPickable(pickable);
}

void SkeletalVisualBridge::setBonePickable(bool pickable) { setPrimPickable(bonesPath(), pickable); }
void SkeletalVisualBridge::setJointPickable(bool pickable) { setPrimPickable(jointsPath(), pickable); }

void SkeletalVisualBridge::setPickable(bool pickable) {
  setBonePickable(pickable);
  setJointPickable(pickable);
}

// Does nothing for a renderable never made or for a path in created_, which removeFrom handles.
void SkeletalVisualBridge::detachBorrowed(const std::string& path, uint32_t handle) {
  if (handle == kNoRenderable || created_.owns(path) || app_->getScene() == nullptr) return;
  if (Scene::Prim* prim = app_->getScene()->getPrimAtPath(path)) app_->removePrim(handle, prim);
}

bool SkeletalVisualBridge::remove() {
  if (app_ == nullptr) return false;
  // A prim that was there before the visual keeps its place; only the
  // renderable the visual registered on it goes.
  const bool borrowed = (boneRenderable_ != kNoRenderable && !created_.owns(bonesPath())) ||
                        (jointRenderable_ != kNoRenderable && !created_.owns(jointsPath()));
  // Both calls need app_ and the renderable handles, so they come before the resets below.
  detachBorrowed(bonesPath(), boneRenderable_);
  detachBorrowed(jointsPath(), jointRenderable_);
  // removeFrom stands first because || skips its right side: with borrowed first, a borrowed prim
  // would keep the created ones from being removed.
  const bool removed = created_.removeFrom(*app_) || borrowed;
  boneRenderable_ = kNoRenderable;
  jointRenderable_ = kNoRenderable;
  bonesPrim_ = {};
  jointsPrim_ = {};
  lastState_.reset();
  // Cleared last, as the steps above use it; from here on remove() returns false and applyState
  // only stores.
  app_ = nullptr;
  return removed;
}

}  // namespace HX::Bridge
