// Ray picks over the rasteriser's batches (nearest strictly, lower handle on
// ties, unpickable instances skipped, no prim for external batches), prim
// selections, and the render hooks: ids, removal, the one pass per phase and
// hooks that change the hook lists while they run.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "rasterizer_fixture.h"
#include "scene/prim.h"
#include "scene/selection_component.h"

namespace HX {
namespace {

using Scene::MeshData;
using Scene::Prim;
using Test::messageOf;

// Casts one fixed ray at unit cubes on the z axis and checks which batch, instance and prim is
// reported, then covers prim selections and the render hooks. Cubes that share a mesh land in one
// batch, and cubes with their own mesh get separate ones, since the material is the same
// throughout. Scene-graph tests register their prims, call frame() and then pick. The hook tests
// add a small colour target and count the profiler's GPU samples to see how many passes were
// recorded.
class RasterizerPicking : public Test::RasterizerTest {
 public:

  // A unit cube prim at z on its own or the shared mesh.
  Prim* cubeAt(const std::string& name, float z, std::shared_ptr<MeshData> mesh) {
    Prim* prim = root.addChild(name, Scene::PrimType::MESH);
    prim->setMeshData(std::move(mesh));
    prim->setLocalTranslation(glm::vec3(0, 0, z));
    return prim;
  }
  uint32_t add(Prim* prim, TransformSource source = TransformSource::SCENE_GRAPH) {
    return rasterizer->addRenderable(&material, prim, source);
  }
  // Identity matrices are enough, since rayPick gets its ray in world space and takes nothing from
  // the camera here.
  void frame() { rasterizer->updateFrameData(glm::mat4(1.0f), glm::mat4(1.0f)); }

  // A unit cube centred at z has its near face at z + 0.5, so this ray hits it at distance 9.5 -
  // z.
  const Geometry::Ray down{glm::vec3(0, 0, 10), glm::vec3(0, 0, -1)};
  const std::shared_ptr<MeshData> cube = std::make_shared<MeshData>(Prim::createCubeData(1.0f));
  Prim root{"root", Scene::PrimType::ROOT, nullptr};
  // The rasteriser is reset in TearDown, before this material and the prims are destroyed with the
  // fixture, so its batches do not outlive what they point to.
  VertexColorMaterial material;
};

TEST_F(RasterizerPicking, NothingToHitGivesTheEmptyResult) {
  const RayPickResult r = rasterizer->rayPick(down);
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(r.handle, Rasterizer::kInvalidHandle);
  EXPECT_EQ(r.distance, std::numeric_limits<float>::infinity());
}

// Cubes a and b coincide but have separate meshes, hence separate batches. b is created after a
// but registered before it, so the tie must be decided by handle and not by order in the scene.
TEST_F(RasterizerPicking, NearestWinsAndTiesGoToTheLowerHandle) {
  Prim* far = cubeAt("far", -3.0f, cube);
  Prim* a = cubeAt("a", 1.0f, std::make_shared<MeshData>(Prim::createCubeData(1.0f)));
  Prim* b = cubeAt("b", 1.0f, std::make_shared<MeshData>(Prim::createCubeData(1.0f)));
  ASSERT_EQ(add(far), 0u);
  ASSERT_EQ(add(b), 1u);
  ASSERT_EQ(add(a), 2u);
  frame();
  const RayPickResult r = rasterizer->rayPick(down);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.handle, 1u);
  EXPECT_EQ(r.prim, b);
  EXPECT_EQ(r.instance_index, 0);
  // 9.5 - 1 = 8.5, which puts the hit at z = 10 - 8.5 = 1.5.
  EXPECT_NEAR(r.distance, 8.5f, 1e-5f);
  EXPECT_NEAR(r.position.z, 1.5f, 1e-5f);
  EXPECT_NEAR(r.bounds.max.z, 1.5f, 1e-5f);
}

// An unpickable instance hides neither the pickable instances of its own
// batch nor other batches.
TEST_F(RasterizerPicking, UnpickableInstancesAreSkippedNotTheirBatch) {
  // Along the ray the cubes lie at distances 7.5, 11.5 and 14.5, so the hidden one would win if it
  // were pickable.
  Prim* hidden = cubeAt("hidden", 2.0f, cube);
  Prim* behind = cubeAt("behind", -2.0f, cube);
  Prim* other = cubeAt("other", -5.0f, std::make_shared<MeshData>(Prim::createCubeData(1.0f)));
  hidden->getSelectionComponent()->setPickable(false);
  const uint32_t shared = add(hidden);
  ASSERT_EQ(add(behind), shared);
  add(other);
  frame();
  RayPickResult r = rasterizer->rayPick(down);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.prim, behind);
  // The skipped instance still occupies slot 0, so indices keep matching the batch's instances.
  EXPECT_EQ(r.instance_index, 1);
  // No frame() follows: the pick must see the changed flag at once.
  behind->getSelectionComponent()->setPickable(false);
  r = rasterizer->rayPick(down);
  EXPECT_EQ(r.prim, other);
}

TEST_F(RasterizerPicking, ExternalBatchHitsCarryNoPrim) {
  const uint32_t h = add(cubeAt("e", 0.0f, cube), TransformSource::EXTERNAL_BUFFER);
  // The prim itself stays at z = 0, where the distance would be 9.5. The batch's own transform
  // puts the cube at z = 4, giving 5.5.
  rasterizer->updateRenderableTransforms(h, std::vector<glm::mat4>{glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 4))},
                                         nullptr);
  const RayPickResult r = rasterizer->rayPick(down);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.handle, h);
  EXPECT_EQ(r.transform_source, TransformSource::EXTERNAL_BUFFER);
  EXPECT_EQ(r.prim, nullptr);
  EXPECT_NEAR(r.distance, 5.5f, 1e-5f);
}

TEST_F(RasterizerPicking, PrimSelectionIgnoresExternalBatchesAndHasDistanceZero) {
  Prim* external = cubeAt("x", 0.0f, cube);
  Prim* scene = cubeAt("s", 3.0f, std::make_shared<MeshData>(Prim::createCubeData(1.0f)));
  add(external, TransformSource::EXTERNAL_BUFFER);
  const uint32_t h = add(scene);
  frame();
  RayPickResult r;
  // A refused selection must still leave a defined result: no hit and distance 0.
  EXPECT_FALSE(rasterizer->buildPrimSelection(external, r));
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(r.distance, 0.0f);
  ASSERT_TRUE(rasterizer->buildPrimSelection(scene, r));
  EXPECT_EQ(r.handle, h);
  EXPECT_EQ(r.prim, scene);
  EXPECT_EQ(r.instance_index, 0);
  EXPECT_EQ(r.distance, 0.0f);
  EXPECT_NEAR(r.bounds.min.z, 2.5f, 1e-5f);
}

TEST_F(RasterizerPicking, HookIdsCountFromOneAndRefusalsRegisterNothing) {
  const auto noop = [](RenderHookContext&) {};
  // Both arguments are bad here, and the message shows that the callback is checked before the
  // phase.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { rasterizer->addRenderHook(static_cast<RenderHookPhase>(2), {}); }),
            "render hook callback is empty");
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { rasterizer->addRenderHook(static_cast<RenderHookPhase>(2), noop); }),
            "render hook phase is invalid");
  // The first id is still 1, so the refused calls used none up.
  EXPECT_EQ(rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, noop), 1u);
  EXPECT_EQ(rasterizer->addRenderHook(RenderHookPhase::AFTER_TRANSPARENT, noop), 2u);
  EXPECT_TRUE(rasterizer->removeRenderHook(1));
  EXPECT_FALSE(rasterizer->removeRenderHook(1));
  EXPECT_FALSE(rasterizer->removeRenderHook(0));
  // Removed ids are not handed out again: 1 is free, yet the next id is 3.
  EXPECT_EQ(rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, noop), 3u);
}

class RasterizerHooks : public RasterizerPicking {
 public:
  // The "render/hooks" GPU samples of one frame around `record`.
  template <typename Record>
  std::vector<std::string> hookPassesOf(Record record) {
    auto& profile = *device_->profileContext();
    profile.beginFrame(1, frameIndex++, Backend::BackendType::OPENGL);
    record();
    std::vector<std::string> names;
    const std::shared_ptr<Backend::FrameProfile> frame = profile.endFrame(false);
    for (const auto& sample : frame->samples) {
      // The domain test keeps a CPU sample with the same path from being counted as another pass.
      if (sample.domain == Backend::ProfileTimingDomain::GPU && sample.path.find("render/hooks") != std::string::npos)
        names.push_back(sample.path);
    }
    return names;
  }
  void SetUp() override {
    RasterizerPicking::SetUp();
    // Needs the device that the base SetUp creates; TearDown drops the target before that device
    // goes.
    target = makeColorTarget(8, 8);
  }
  void TearDown() override {
    target = {};
    RasterizerPicking::TearDown();
  }
  uint64_t frameIndex = 0;
  ::HX::Test::ColorTarget target;
};

TEST_F(RasterizerHooks, OnePassPerPhaseWithHooksAndNoneWithout) {
  std::vector<int> calls;
  rasterizer->viewportWidth = 8;
  // Differs from the target's height of 8, so the hook's height must come from the viewport.
  rasterizer->viewportHeight = 6;
  rasterizer->addRenderHook(RenderHookPhase::AFTER_TRANSPARENT, [&](RenderHookContext& c) {
    EXPECT_NE(c.pass_encoder, nullptr);
    EXPECT_EQ(c.render_target, target.target.get());
    EXPECT_EQ(c.width, 8);
    EXPECT_EQ(c.height, 6);
    calls.push_back(1);
  });
  rasterizer->addRenderHook(RenderHookPhase::AFTER_TRANSPARENT, [&](RenderHookContext&) { calls.push_back(2); });
  // The registered hooks belong to the other phase, so no pass may be opened here.
  EXPECT_TRUE(hookPassesOf([&] { rasterizer->recordRenderHooks(RenderHookPhase::AFTER_OPAQUE, target.target.get()); })
                  .empty());
  const auto names =
      hookPassesOf([&] { rasterizer->recordRenderHooks(RenderHookPhase::AFTER_TRANSPARENT, target.target.get()); });
  EXPECT_EQ(names.size(), 1u);
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  // Without a target the hooks are not run, and the count stays at 2.
  rasterizer->recordRenderHooks(RenderHookPhase::AFTER_TRANSPARENT, nullptr);
  EXPECT_EQ(calls.size(), 2u);
}

// A hook that removes itself and the next one and adds another: the running
// callback survives, the removed one is not called, the added one waits.
TEST_F(RasterizerHooks, HooksMayChangeTheListsWhileTheyRun) {
  std::vector<std::string> calls;
  // Declared before the hooks because the first callback captures both ids by reference, and they
  // are known only once addRenderHook has returned.
  uint64_t second = 0;
  uint64_t first = 0;
  // The string is owned by the callback, so pushing it after the hook has removed itself reads
  // freed memory unless the running callback is kept alive.
  first = rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, [&, tag = std::string("first")](RenderHookContext&) {
    EXPECT_TRUE(rasterizer->removeRenderHook(first));
    EXPECT_TRUE(rasterizer->removeRenderHook(second));
    rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, [&](RenderHookContext&) { calls.push_back("added"); });
    calls.push_back(tag);  // the capture is still alive
  });
  second = rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, [&](RenderHookContext&) { calls.push_back("second"); });
  rasterizer->recordRenderHooks(RenderHookPhase::AFTER_OPAQUE, target.target.get());
  EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
  rasterizer->recordRenderHooks(RenderHookPhase::AFTER_OPAQUE, target.target.get());
  // The second round runs just the hook added in the first; the two removed ones stay gone.
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

}  // namespace
}  // namespace HX
