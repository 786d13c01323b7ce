// Re-posing through the visual bridges once per frame, against the same work
// written directly on the App's services: the floor any program that shows a
// pose pays. Skeletal: the BVH clip 131_01 (31 joints, 30 bones) sampled,
// forward kinematics, bone segments through DebugDraw::updateLines and joint
// matrices through App::updateRenderableTransforms. Skin: the FBX sausage's
// Spin take sampled, forward kinematics, joint matrices, the palette and
// SceneRenderSystem::updateSkinning. The direct cases reuse their lists
// too, so each pair's ratio is the bridge's overhead.
//
// Needs a display (a private Xvfb is started when none works) and
// ../shared/corpus; without the corpus every case is skipped.

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "animation/skinning.h"
#include "app/app.h"
#include "app/debug_draw.h"
#include "asset/bvh_loader.h"
#include "bridge/skeletal_visual_bridge.h"
#include "bridge/skin_visual_bridge.h"
#include "gl_test_context.h"
#include "render/material.h"
#include "render/scene_render_system.h"

namespace {

namespace fs = std::filesystem;
using HX::Animation::Transform;

// Time step between iterations, in seconds. Every case advances by it from zero, so a bridge case
// and its direct counterpart sample the same sequence of poses.
constexpr float kFrame = 1.0f / 120.0f;

// What the four cases share. The bridges are given the address of material, so a Stage has to stay
// where it was allocated once they are defined.
struct Stage {
  std::unique_ptr<HX::App> app;
  HX::VertexColorMaterial material;
  std::optional<HX::Animation::SkeletonMotion> clip;
  HX::Bridge::SkeletalVisualBridge skeleton;
  std::optional<HX::Bridge::SkinVisualBridge> character;
  // Stays false when setup returns early, and clip and character are then empty. Each case must
  // test it before dereferencing either of them.
  bool ready = false;
};

// Builds the stage on the first call and returns the same one afterwards, so setup runs before the
// caller's timed loop. The object is deliberately held by a plain pointer and never deleted: no
// App or bridge destructor runs during static destruction at exit.
Stage& stage() {
  static Stage* s = [] {
    auto* out = new Stage;
    const fs::path corpus = fs::path(HALVEX_SOURCE_DIR) / ".." / "shared" / "corpus";
    std::string error;
    // The file test comes first, so without the clip no display is looked for.
    if (!fs::exists(corpus / "bvh" / "131_01.bvh") || !HX::Test::ensureGlfw(&error)) return out;
    // The final 1 replaces a value already in the environment.
    setenv("HALVEX_ASSETS_ROOT", (fs::path(HALVEX_SOURCE_DIR) / "assets").c_str(), 1);
    std::ostringstream quiet;
    // Both streams write into quiet during setup. The old buffers must be put back before the
    // lambda returns, because quiet is a local and the streams would otherwise point at a
    // destroyed buffer.
    std::streambuf* oldOut = std::cout.rdbuf(quiet.rdbuf());
    std::streambuf* oldErr = std::cerr.rdbuf(quiet.rdbuf());
    out->app = std::make_unique<HX::App>();
    out->app->initialize(320, 240, true, HX::UpAxis::Y, HX::Backend::BackendType::OPENGL,
                         HX::Scene::BackendType::NATIVE, true);
    out->clip = HX::Asset::BVHLoader::loadMotion((corpus / "bvh" / "131_01.bvh").string(), 0.01f, false);
    out->skeleton =
        HX::Bridge::SkeletalVisualBridge::define(out->app.get(), &out->material, "/skeleton", *out->clip, 0.0f, true);
    out->character = HX::Bridge::SkinVisualBridge::fromFBX(
        out->app.get(), &out->material, (corpus / "fbx" / "blender_279_sausage_7400_binary.fbx").string(),
        "/character", 1, 0.0f, 1.0f, true);
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    out->ready = out->app->isInitialized();
    return out;
  }();
  return *s;
}

glm::vec3 toGlm(const Eigen::Vector3f& v) { return {v.x(), v.y(), v.z()}; }

void BM_SkeletalBridgeApplyMotion(benchmark::State& state) {
  Stage& s = stage();
  if (!s.ready) return state.SkipWithError("131_01.bvh not found under ../shared/corpus (or no display)");
  float t = 0.0f;
  // The time is advanced before the call, so the first pose is at 1/120 s rather than 0. It is
  // never wrapped here and simply keeps growing.
  for (auto _ : state) s.skeleton.applyMotion(*s.clip, t += kFrame, true);
}
BENCHMARK(BM_SkeletalBridgeApplyMotion)->Unit(benchmark::kMicrosecond);

// Does the bridge's work by hand, writing to the bridge's own bone and joint handles so that both
// cases update the same renderables.
void BM_SkeletalDirect(benchmark::State& state) {
  Stage& s = stage();
  if (!s.ready) return state.SkipWithError("131_01.bvh not found under ../shared/corpus (or no display)");
  const std::vector<int>& parents = s.clip->tree()->parentIndices();
  const glm::vec4 bone = HX::Bridge::SkeletalVisualConfig{}.bone_color;
  const glm::vec4 joint = HX::Bridge::SkeletalVisualConfig{}.joint_color;
  // Declared outside the loop so their capacity survives: after the first iteration, clear, assign
  // and resize reuse the storage instead of allocating.
  std::vector<Transform> globals;
  std::vector<glm::vec3> starts, ends;
  std::vector<glm::vec4> boneColors, jointColors;
  std::vector<glm::mat4> joints;
  float t = 0.0f;
  for (auto _ : state) {
    s.clip->sample(t += kFrame, true).computeGlobalTransformsInto(globals);
    starts.clear();
    ends.clear();
    for (size_t j = 0; j < globals.size(); ++j) {
      // A root has no parent and so no bone. With one root among 31 joints this leaves 30
      // segments, and starts and ends stay paired by index.
      if (parents[j] < 0) continue;
      starts.push_back(toGlm(globals[size_t(parents[j])].translation));
      ends.push_back(toGlm(globals[j].translation));
    }
    boneColors.assign(starts.size(), bone);
    HX::Scene::DebugDraw::updateLines(s.app.get(), s.skeleton.boneHandle(), starts, ends, boneColors);
    joints.resize(globals.size());
    for (size_t j = 0; j < globals.size(); ++j) {
      // This puts 0.025 on all four diagonal entries, w included. The next line must follow it: it
      // replaces the whole fourth column, setting the translation and restoring w to 1.
      joints[j] = glm::mat4(0.025f);
      joints[j][3] = glm::vec4(toGlm(globals[j].translation), 1.0f);
    }
    jointColors.assign(globals.size(), joint);
    s.app->updateRenderableTransforms(s.skeleton.jointHandle(), joints, &jointColors);
  }
}
BENCHMARK(BM_SkeletalDirect)->Unit(benchmark::kMicrosecond);

void BM_SkinBridgeApplyTime(benchmark::State& state) {
  Stage& s = stage();
  if (!s.ready) return state.SkipWithError("sausage not found under ../shared/corpus (or no display)");
  float t = 0.0f;
  for (auto _ : state) benchmark::DoNotOptimize(s.character->applyTime(t += kFrame, true));
}
BENCHMARK(BM_SkinBridgeApplyTime)->Unit(benchmark::kMicrosecond);

// Each step feeds the next: pose, global transforms, joint matrices, palette, upload. Only the
// first mesh binding is updated, and at(0) throws if there is none.
void BM_SkinDirect(benchmark::State& state) {
  Stage& s = stage();
  if (!s.ready) return state.SkipWithError("sausage not found under ../shared/corpus (or no display)");
  const HX::Bridge::SkinVisualBridge::MeshBinding& binding = s.character->meshBindings().at(0);
  HX::Scene::SceneRenderSystem& renderSystem = s.app->getSceneRenderSystem();
  std::vector<Transform> globals;
  std::vector<glm::mat4> matrices, palette;
  float t = 0.0f;
  for (auto _ : state) {
    const HX::Animation::SkeletonState pose = s.character->motion().sample(t += kFrame, true);
    pose.computeGlobalTransformsInto(globals);
    HX::Bridge::jointMatricesInto(globals, matrices);
    HX::Animation::Skinning::computeSkinningMatricesInto(binding.jointIndices, binding.inverseBindMatrices, matrices,
                                                         palette);
    renderSystem.updateSkinning(*binding.renderComponent, palette);
    benchmark::DoNotOptimize(pose);
  }
}
BENCHMARK(BM_SkinDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
