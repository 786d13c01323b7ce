// Skeletons as stick figures: the figure's geometry, the empty visual, and
// under an App a real BVH clip re-posed without creating anything, its
// joints on screen, the hide/show rules and removal of only what the visual
// made.

#include "bridge/skeletal_visual_bridge.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "asset/bvh_loader.h"
#include "bridge/created_prims.h"
#include "bridge_app_fixture.h"
#include "scene/native_scene.h"
#include "scene/prim.h"
#include "scene/selection_component.h"
#include "test_support.h"

namespace {

using HX::Animation::SkeletonState;
using HX::Animation::SkeletonTree;
using HX::Animation::Transform;
using HX::Bridge::SkeletalVisualBridge;
using HX::Bridge::SkeletalVisualConfig;
using HX::Scene::Prim;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Root at the origin, joint 1 one unit up, joint 2 one unit along x from it.
std::shared_ptr<const SkeletonTree> chainTree(int joints = 3) {
  std::vector<std::string> names{"root", "mid", "tip"};
  std::vector<int> parents{-1, 0, 1};
  std::vector<Eigen::Vector3f> offsets{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  names.resize(size_t(joints));
  parents.resize(size_t(joints));
  offsets.resize(size_t(joints));
  return std::make_shared<const SkeletonTree>(names, parents, offsets,
                                              std::vector<Eigen::Quaternionf>(size_t(joints), Eigen::Quaternionf::Identity()),
                                              std::vector<int>(size_t(joints), 0));
}

SkeletonState chainState(const Eigen::Vector3f& root = Eigen::Vector3f::Zero(), int joints = 3) {
  SkeletonState state = SkeletonState::zeroPose(chainTree(joints));
  state.rootTranslation = root;
  return state;
}

TEST(SkeletalVisualConfig, DefaultsAreTheDocumentedStyle) {
  const SkeletalVisualConfig c;
  EXPECT_EQ(c.bone_color, glm::vec4(0.686f, 0.867f, 1.0f, 1.0f));
  EXPECT_EQ(c.joint_color, glm::vec4(1.0f, 0.745f, 0.675f, 1.0f));
  EXPECT_EQ(c.bone_radius, 0.006f);
  EXPECT_EQ(c.joint_radius, 0.025f);
  EXPECT_EQ(c.segments, 8);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.show_joints);
}

TEST(SkeletalVisualGeometry, ChainGivesOneBonePerParentedJoint) {
  const std::vector<Transform> globals = chainState({0, 0, 2}).computeGlobalTransforms();
  std::vector<glm::vec3> starts{{9, 9, 9}}, ends;
  HX::Bridge::buildBoneSegments(globals, chainTree()->parentIndices(), starts, ends);
  EXPECT_EQ(starts, (std::vector<glm::vec3>{{0, 0, 2}, {0, 1, 2}}));
  EXPECT_EQ(ends, (std::vector<glm::vec3>{{0, 1, 2}, {1, 1, 2}}));
}

struct JointRadiusCase {
  float radius;
  float scale;
};
class SkeletalVisualJointRadius : public ::testing::TestWithParam<JointRadiusCase> {};

TEST_P(SkeletalVisualJointRadius, JointMatrixIsTranslationTimesUniformScale) {
  const std::vector<Transform> globals = chainState({0, 0, 2}).computeGlobalTransforms();
  std::vector<glm::mat4> transforms;
  HX::Bridge::buildJointTransforms(globals, GetParam().radius, transforms);
  ASSERT_EQ(transforms.size(), 3u);
  const float r = GetParam().scale;
  EXPECT_EQ(transforms[2], glm::mat4(glm::vec4(r, 0, 0, 0), glm::vec4(0, r, 0, 0), glm::vec4(0, 0, r, 0),
                                     glm::vec4(1, 1, 2, 1)));
}

INSTANTIATE_TEST_SUITE_P(Radii, SkeletalVisualJointRadius,
                         ::testing::Values(JointRadiusCase{0.025f, 0.025f}, JointRadiusCase{0.0f, 1e-5f},
                                           JointRadiusCase{-1.0f, 1e-5f}));

TEST(SkeletalVisualBridge, WithoutAppStoresStatesAndFlagsOnly) {
  SkeletalVisualBridge empty;
  EXPECT_EQ(empty.boneHandle(), kNone);
  EXPECT_EQ(empty.jointHandle(), kNone);
  EXPECT_FALSE(empty.remove());

  HX::VertexColorMaterial material;
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(nullptr, &material, "/skel", chainState({1, 2, 3}));
  ASSERT_TRUE(visual.lastState().has_value());
  EXPECT_EQ(visual.lastState()->rootTranslation, Eigen::Vector3f(1, 2, 3));
  visual.setShowJoints(false);
  EXPECT_FALSE(visual.config().show_joints);
  visual.setPickable(false);  // no App: nothing to reach
  EXPECT_EQ(visual.boneHandle(), kNone);
  EXPECT_FALSE(visual.remove());
}

// The prims a bridge records as its own: the missing ones, with the missing
// ancestors that defining them makes, but nothing that was already there.
TEST(CreatedPrims, RecordsOnlyWhatWasMissing) {
  HX::Scene::NativeScene scene;
  scene.definePrim("/world", HX::Scene::PrimType::XFORM);
  HX::Bridge::CreatedPrims created;
  EXPECT_TRUE(created.noteDefine(&scene, "/world/robot/bones"));
  scene.definePrim("/world/robot/bones", HX::Scene::PrimType::MESH);
  EXPECT_FALSE(created.noteDefine(&scene, "/world/robot/bones"));
  EXPECT_TRUE(created.owns("/world/robot/bones"));
  EXPECT_FALSE(created.owns("/world/robot"));
  EXPECT_FALSE(created.noteDefine(nullptr, "/x"));
}

class SkeletalVisualApp : public HX::Test::BridgeAppTest {
 protected:
  size_t primCount() {
    size_t n = 0;
    app_->getScene()->getRootPrim()->traverse([&](Prim*) { ++n; });
    return n;
  }
  int instanceCount(uint32_t handle) {
    glm::mat4 m;
    int n = 0;
    while (app_->getRenderableInstanceTransform(handle, n, m)) ++n;
    return n;
  }
  Prim* prim(const std::string& path) { return app_->getScene()->getPrimAtPath(path); }

  // Lit joint colour: its chromaticity, at any brightness the light gives.
  static bool showsJoint(const glm::vec3& seen) {
    const glm::vec3 joint(SkeletalVisualConfig{}.joint_color);
    return glm::length(seen) > 0.1f && glm::dot(glm::normalize(seen), glm::normalize(joint)) > 0.99f;
  }
  static bool showsBackground(const glm::vec3& seen) { return glm::length(seen) < 0.02f; }
};

// A real clip: 31 joints (no armature joint), 30 bones; re-posing makes
// nothing new, and the joint spheres land where the joints project.
TEST_F(SkeletalVisualApp, BvhClipIsReposedWithoutCreatingAndShowsItsJoints) {
  HX_REQUIRE_CORPUS(corpus);
  HX::Test::StreamCapture err(std::cerr);
  const auto motion = HX::Asset::BVHLoader::loadMotion((corpus / "bvh" / "131_01.bvh").string(), 0.01f, false);
  ASSERT_EQ(motion.numJoints(), 31);
  SkeletalVisualConfig config;
  config.joint_radius = 0.05f;
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(app_.get(), &material_, "/skel", motion, 0.0f, true, config);
  ASSERT_NE(visual.boneHandle(), kNone);
  ASSERT_NE(visual.jointHandle(), kNone);
  // 30 bones, of which the zero-length ones (coincident joints) get no capsule.
  std::vector<glm::vec3> starts, ends;
  HX::Bridge::buildBoneSegments(visual.lastState()->computeGlobalTransforms(), motion.tree()->parentIndices(), starts,
                                ends);
  ASSERT_EQ(starts.size(), 30u);
  int drawn = 0;
  for (size_t b = 0; b < starts.size(); ++b) drawn += glm::distance(starts[b], ends[b]) >= 1e-6f;
  EXPECT_EQ(instanceCount(visual.boneHandle()), drawn);
  EXPECT_EQ(instanceCount(visual.jointHandle()), 31);

  const size_t prims = primCount();
  const size_t registrations = app_->getSceneRenderSystem().registrationCount();
  for (int i = 0; i < 100; ++i) visual.applyMotion(motion, 0.01f * float(i), true);
  EXPECT_EQ(primCount(), prims);
  EXPECT_EQ(app_->getSceneRenderSystem().registrationCount(), registrations);
  EXPECT_EQ(instanceCount(visual.jointHandle()), 31);

  // The pose of the last call, seen from the front at a distance.
  const std::vector<Transform> globals = visual.lastState()->computeGlobalTransforms();
  glm::vec3 lo(1e9f), hi(-1e9f);
  for (const Transform& t : globals) {
    const glm::vec3 p(t.translation.x(), t.translation.y(), t.translation.z());
    lo = glm::min(lo, p), hi = glm::max(hi, p);
  }
  const glm::vec3 centre = 0.5f * (lo + hi);
  HX::Camera camera = cameraAt(centre + glm::vec3(0, 0, 1.5f * glm::length(hi - lo)), centre);
  const std::vector<uint8_t> frame = renderFrame(camera);

  // Three joints whose projections lie apart from every other joint's.
  std::vector<glm::ivec2> pixels;
  for (const Transform& t : globals) pixels.push_back(project(camera, {t.translation.x(), t.translation.y(), t.translation.z()}));
  int checked = 0;
  for (size_t j = 0; j < pixels.size() && checked < 3; ++j) {
    const bool apart = std::all_of(pixels.begin(), pixels.end(), [&](const glm::ivec2& q) {
      return &q == &pixels[j] || glm::length(glm::vec2(q - pixels[j])) > 8.0f;
    });
    if (!apart) continue;
    const glm::vec3 seen = pixel(frame, pixels[j].x, pixels[j].y);
    EXPECT_TRUE(showsJoint(seen)) << "joint " << j << " at " << pixels[j].x << ", " << pixels[j].y << ": " << seen.r
                                  << ", " << seen.g << ", " << seen.b;
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// The chain seen from the front, with spheres large enough to sample one
// beside its bone.
class SkeletalVisualChain : public SkeletalVisualApp {
 protected:
  SkeletalVisualBridge define(bool visible, bool showJoints) {
    SkeletalVisualConfig config;
    config.joint_radius = 0.15f;
    config.visible = visible;
    config.show_joints = showJoints;
    return SkeletalVisualBridge::define(app_.get(), &material_, "/skel", chainState(), config);
  }
  // The pixel on the tip's sphere just above the bone's end.
  glm::vec3 tipPixel() {
    const glm::ivec2 tip = project(camera_, {1, 1.08f, 0});
    return pixel(renderFrame(camera_), tip.x, tip.y);
  }
  HX::Camera camera_ = cameraAt({0.5f, 0.5f, 4.0f}, {0.5f, 0.5f, 0.0f});
};

// Hidden joints and hidden figures keep their instances at alpha 0: the
// joint's pixel shows the background until shown again.
TEST_F(SkeletalVisualChain, HiddenAndJointlessFiguresFollowTheirFlags) {
  SkeletalVisualBridge visual = define(true, false);
  EXPECT_NE(visual.boneHandle(), kNone);
  EXPECT_EQ(visual.jointHandle(), kNone);
  EXPECT_EQ(prim("/skel/joints"), nullptr);
  EXPECT_TRUE(showsBackground(tipPixel()));

  visual.setShowJoints(true);
  ASSERT_NE(prim("/skel/joints"), nullptr);
  EXPECT_TRUE(showsJoint(tipPixel()));

  visual.setShowJoints(false);
  EXPECT_NE(prim("/skel/joints"), nullptr) << "hidden joints stay";
  EXPECT_TRUE(showsBackground(tipPixel()));

  visual.setShowJoints(true);
  visual.setVisible(false);
  EXPECT_TRUE(showsBackground(tipPixel()));
  visual.setVisible(true);
  EXPECT_TRUE(showsJoint(tipPixel()));
}

TEST_F(SkeletalVisualChain, DefinedHiddenThenShownDrawsTheStoredState) {
  SkeletalVisualBridge visual = define(false, true);
  EXPECT_NE(visual.boneHandle(), kNone);
  EXPECT_NE(visual.jointHandle(), kNone);
  EXPECT_TRUE(showsBackground(tipPixel()));
  visual.setVisible(true);
  EXPECT_TRUE(showsJoint(tipPixel()));
}

TEST_F(SkeletalVisualApp, SingleJointDrawsOnlyItsSphere) {
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(app_.get(), &material_, "/one", chainState(Eigen::Vector3f::Zero(), 1));
  EXPECT_EQ(visual.boneHandle(), kNone);
  EXPECT_NE(visual.jointHandle(), kNone);
  EXPECT_EQ(instanceCount(visual.jointHandle()), 1);
}

TEST_F(SkeletalVisualApp, PickabilityReachesOnlyThePrimsThatExist) {
  SkeletalVisualConfig config;
  config.show_joints = false;
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(app_.get(), &material_, "/skel", chainState(), config);
  visual.setPickable(false);
  EXPECT_FALSE(prim("/skel/bones")->getSelectionComponent()->isPickable());
  EXPECT_EQ(prim("/skel/joints"), nullptr);
  visual.setShowJoints(true);
  EXPECT_TRUE(prim("/skel/joints")->getSelectionComponent()->isPickable());
  visual.setJointPickable(false);
  EXPECT_FALSE(prim("/skel/joints")->getSelectionComponent()->isPickable());
}

// The bones' prim deleted underneath the visual (the editor's delete): the
// next states warn once, never make it again and keep posing the joints.
TEST_F(SkeletalVisualApp, DeletedBonesPrimIsDroppedWithOneWarningAndTheJointsMove) {
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(app_.get(), &material_, "/skel", chainState());
  const uint32_t joints = visual.jointHandle();
  ASSERT_TRUE(app_->removePrim("/skel/bones"));
  HX::Test::StreamCapture warnings(std::cerr);
  visual.applyState(chainState({0, 0, 2}));
  visual.applyState(chainState({0, 0, 2}));
  EXPECT_EQ(warnings.take(),
            "Warning: SkeletalVisualBridge: prim '/skel/bones' was removed from the scene; it is no longer updated\n");
  EXPECT_EQ(visual.boneHandle(), kNone);
  EXPECT_EQ(prim("/skel/bones"), nullptr);
  EXPECT_EQ(visual.jointHandle(), joints);
  glm::mat4 first(0.0f);
  ASSERT_TRUE(app_->getRenderableInstanceTransform(joints, 0, first));
  EXPECT_FLOAT_EQ(first[3][2], 2.0f);
  EXPECT_TRUE(visual.remove());
  EXPECT_EQ(prim("/skel"), nullptr);
}

// Removal takes out the bones, the joints and the root path when the visual
// made it; a root that was there before stays with what else it holds.
struct RemoveCase {
  const char* name;
  bool rootExists;
};
class SkeletalVisualRemove : public SkeletalVisualApp, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(SkeletalVisualRemove, TakesOutOnlyWhatTheVisualMade) {
  if (GetParam().rootExists) app_->getScene()->definePrim("/skel/keep", HX::Scene::PrimType::XFORM);
  SkeletalVisualBridge visual = SkeletalVisualBridge::define(app_.get(), &material_, "/skel", chainState());
  ASSERT_NE(prim("/skel/bones"), nullptr);
  const size_t registrations = app_->getSceneRenderSystem().registrationCount();
  EXPECT_TRUE(visual.remove());
  EXPECT_EQ(visual.boneHandle(), kNone);
  EXPECT_EQ(visual.jointHandle(), kNone);
  EXPECT_FALSE(visual.lastState().has_value());
  EXPECT_EQ(prim("/skel/bones"), nullptr);
  EXPECT_EQ(prim("/skel/joints"), nullptr);
  EXPECT_EQ(app_->getSceneRenderSystem().registrationCount(), registrations - 2);
  EXPECT_EQ(prim("/skel") != nullptr, GetParam().rootExists);
  EXPECT_EQ(prim("/skel/keep") != nullptr, GetParam().rootExists);
  EXPECT_FALSE(visual.remove());

  // A removed visual draws nothing more.
  visual.applyState(chainState());
  EXPECT_EQ(prim("/skel/bones"), nullptr);
  EXPECT_TRUE(visual.lastState().has_value());
}

INSTANTIATE_TEST_SUITE_P(Roots, SkeletalVisualRemove,
                         ::testing::Values(RemoveCase{"MadeByTheVisual", false}, RemoveCase{"AlreadyThere", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
