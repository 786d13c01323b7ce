// The renderer facade: neutral answers before bind and the not-initialised
// refusals, binding with the profiler, the 1 x 1 viewport clamp, the light
// limits, scene light collection under "/lights", texture roles, render
// hooks and scene-hook pipelines.

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/native_scene.h"
#include "scene_render_system_fixture.h"

namespace HX {
namespace {

using Scene::Prim;
using Test::messageOf;

// Exercises the renderer facade in two states: constructed but never bound, and bound by the
// fixture to a device and a rasteriser. The unbound tests make their own Renderer on the stack and
// need no device. The bound tests call the facade and then read the rasteriser, a light getter or
// a returned descriptor to see what the call did. Light scenes are built by LightScene and pushed
// through syncSceneLights, while the pipeline tests start from hookDesc and change single options.
// Refusals are compared by their full text, so rewording a message in the renderer means changing
// it here too.
TEST(RendererUnbound, HasTheDefaultSettings) {
  Renderer renderer;
  EXPECT_FLOAT_EQ(renderer.gamma, 2.2f);
  EXPECT_EQ(renderer.toneMapMode, ToneMapMode::OFF);
  EXPECT_FLOAT_EQ(renderer.exposure, 1.0f);
  EXPECT_FALSE(renderer.bloom.enabled);
  EXPECT_FLOAT_EQ(renderer.bloom.threshold, 1.0f);
  EXPECT_FLOAT_EQ(renderer.bloom.intensity, 0.08f);
  EXPECT_EQ(renderer.bloom.iterations, 6);
  EXPECT_EQ(renderer.bloom.downsample, 2);
  EXPECT_EQ(renderer.backgroundSettings.backgroundColor, glm::vec4(0.2f, 0.3f, 0.3f, 1.0f));
  EXPECT_EQ(renderer.backgroundSettings.groundShading, 1);
  EXPECT_EQ(renderer.viewportWidth, 0);
  EXPECT_EQ(renderer.viewportHeight, 0);
  EXPECT_FALSE(renderer.profilerEnabled());
}

// Calls with a result must return a neutral one without a rasteriser, and calls without a result
// must simply return. Only the profiler calls further down still check their arguments or throw.
TEST(RendererUnbound, ForwardsAnswerNeutralValues) {
  Renderer renderer;
  Prim prim("p", Scene::PrimType::MESH, nullptr);
  VertexColorMaterial material;
  // An unbound renderer reports failure through the handle and does not throw, so callers have to
  // compare it with kInvalidHandle.
  EXPECT_EQ(renderer.addRenderable(&material, &prim, TransformSource::SCENE_GRAPH), Renderer::kInvalidHandle);
  EXPECT_EQ(renderer.addSkinnedRenderable(&material, &prim, {}, TransformSource::SCENE_GRAPH),
            Renderer::kInvalidHandle);
  // The 2 on the diagonal marks the matrix: finding it unchanged after the failed read shows that
  // the out parameter is not overwritten, not even with an identity.
  glm::mat4 m(2.0f);
  EXPECT_FALSE(renderer.getRenderableInstanceTransform(0, 0, m));
  EXPECT_EQ(m, glm::mat4(2.0f));
  EXPECT_FALSE(renderer.setRenderableInstanceTransform(0, 0, m));
  // Nothing can be read back from these calls, so the check is that each of them returns normally
  // although handle 0 was never given out.
  renderer.removePrim(0, &prim);
  renderer.removePrim(&prim);
  renderer.updateRenderableTransforms(0, std::vector<glm::mat4>{m}, nullptr);
  renderer.setRenderableColors(0, {glm::vec4(1.0f)});
  renderer.setRenderableTexture(0, nullptr, TextureRole::NORMAL);
  renderer.setLight(Scene::DirectionalLight{});
  renderer.setPointLights({Scene::PointLight{}});
  renderer.applyBackgroundSettings();
  EXPECT_EQ(renderer.shadowFbo(), nullptr);
  // The facade keeps its own copy of the size, which is why the width can be read back with no
  // rasteriser to hand it to.
  renderer.setViewportSize(640, 480);
  EXPECT_EQ(renderer.viewportWidth, 640);

  // The hook is dropped: nothing keeps what it captured.
  auto captured = std::make_shared<int>(1);
  // Id 0 means that no hook was registered; a bound renderer numbers its hooks from 1. The
  // temporary function dies at the end of this statement, so a use count above 1 on the next line
  // would reveal a stored copy.
  EXPECT_EQ(renderer.addRenderHook(RenderHookPhase::AFTER_OPAQUE, [captured](RenderHookContext&) {}), 0u);
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_FALSE(renderer.removeRenderHook(1));

  // 240 is the upper end of the accepted range, so this call passes the check and gives an empty
  // summary, while 0 just below the range is refused.
  EXPECT_EQ(renderer.profileSummary(240).frame_count, 0u);
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { renderer.profileSummary(0); }),
            "max_frames must be between 1 and 240");
  // Fetching the profiler works without a device; it is opening a frame that throws.
  EXPECT_EQ(messageOf<std::logic_error>([&] { auto frame = renderer.getProfiler().frame(0, Backend::BackendType::OPENGL); }),
            "profiler has no device");

  const Backend::ProfilerCapabilities caps = renderer.profilerCapabilities();
  EXPECT_TRUE(caps.cpu_scopes);
  // One set flag is enough to fail this check, but the failure does not say which flag it was.
  EXPECT_FALSE(caps.gpu_timestamps || caps.pass_timestamps || caps.external_timestamps || caps.command_timestamps ||
               caps.in_pass_timestamps || caps.debug_groups);
  EXPECT_EQ(caps.timestamp_capacity, 0u);
}

using RendererCall = std::function<void(Renderer&)>;
// One call that must be refused and the text it must throw. The name becomes part of the test
// name, so it has to be unique in the suite and made of letters, digits or underscores. PrintTo
// keeps googletest from printing the struct as raw bytes.
struct RefusalCase {
  const char* name;
  RendererCall call;
  std::string message;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class RendererUnboundRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RendererUnboundRefusal, Throws) {
  Renderer renderer;
  // A call that returns normally leaves this text in place, so the comparison at the end fails
  // with a readable reason. The cases share one handler for std::exception, so the text is
  // compared and the exception type is not.
  std::string message = "no exception";
  try {
    GetParam().call(renderer);
  } catch (const std::exception& e) {
    message = e.what();
  }
  EXPECT_EQ(message, GetParam().message);
}

// light(), pointLights() and spotLights() before bind dereferenced a null
// rasteriser; they refuse like the CUDA calls instead.
INSTANTIATE_TEST_SUITE_P(
    Calls, RendererUnboundRefusal,
    ::testing::Values(
        RefusalCase{"Light", [](Renderer& r) { r.light(); }, "renderer is not initialized"},
        RefusalCase{"PointLights", [](Renderer& r) { r.pointLights(); }, "renderer is not initialized"},
        RefusalCase{"SpotLights", [](Renderer& r) { r.spotLights(); }, "renderer is not initialized"},
        RefusalCase{"CudaMap", [](Renderer& r) { r.mapRenderableCudaTransformBuffers({0}, 1, 0, 0); },
                    "renderer is not initialized"},
        RefusalCase{"CudaUnmap", [](Renderer& r) { r.unmapRenderableCudaTransformBuffers({0}, 0, 0); },
                    "renderer is not initialized"},
        RefusalCase{"SceneHookPipeline", [](Renderer& r) { r.createSceneHookPipeline(SceneHookPipelineDesc{}); },
                    "scene hook pipeline requires a bound renderer"}),
    [](const auto& info) { return std::string(info.param.name); });

// Adds nothing to the fixture; it gives the bound tests their own suite name and a base for the
// parameterised light tests.
class RendererTest : public Test::SceneRenderTest {};

TEST_F(RendererTest, BindsTheProfilerToTheDeviceAndClampsTheViewport) {
  EXPECT_EQ(renderer->getDevice(), device_.get());
  EXPECT_EQ(renderer->getRasterizer(), rasterizer.get());
  // Compared with the device's own answer and not with a fixed number, since the capacity depends
  // on the device. Unbound, the same field was 0.
  EXPECT_EQ(renderer->profilerCapabilities().timestamp_capacity,
            device_->profilerCapabilities().timestamp_capacity);
  // The profiler records frames in the device's profile context.
  renderer->setProfilerEnabled(true);
  EXPECT_TRUE(renderer->profilerEnabled());
  { auto frame = renderer->getProfiler().frame(0, Backend::BackendType::OPENGL); }
  // The frame object above lives only inside its braces. Its destructor ends the frame, and only
  // then is there a latest profile and a frame count of 1.
  ASSERT_NE(renderer->getProfiler().latestFrameProfile(), nullptr);
  EXPECT_EQ(renderer->profileSummary(240).frame_count, 1u);

  // The facade stores the request as given and clamps each axis on the way to the rasteriser: 0
  // becomes 1 and -5 becomes 1, while 1280 x 720 passes unchanged.
  renderer->setViewportSize(0, -5);
  EXPECT_EQ(renderer->viewportWidth, 0);
  EXPECT_EQ(renderer->viewportHeight, -5);
  EXPECT_EQ(rasterizer->viewportWidth, 1);
  EXPECT_EQ(rasterizer->viewportHeight, 1);
  renderer->setViewportSize(1280, 720);
  EXPECT_EQ(rasterizer->viewportWidth, 1280);
  EXPECT_EQ(rasterizer->viewportHeight, 720);
}

TEST_F(RendererTest, RebindingDuringAProfiledFrameLeavesTheComponentsAsTheyWere) {
  // The frame is opened directly on the device's context, so bind meets a frame in progress that
  // the renderer did not start itself.
  device_->profileContext()->beginFrame(1, 0, Backend::BackendType::OPENGL);
  // A second rasteriser gives bind a different pointer to install. With the same one, the last
  // check could not tell a refused bind from a completed one.
  Rasterizer other(device_.get());
  EXPECT_EQ(messageOf<std::logic_error>([&] { renderer->bind(device_.get(), &other, nullptr, nullptr); }),
            "cannot rebind an active profiler");
  // Ends the frame this test opened, so that the context is not left active when the fixture is
  // torn down.
  device_->profileContext()->cancelFrame();
  EXPECT_EQ(renderer->getRasterizer(), rasterizer.get());
}

TEST_F(RendererTest, KeepsTheFirstFourPointAndTwoSpotLights) {
  std::vector<Scene::PointLight> points(6);
  // Each intensity equals its index, so it tells which lights were kept: four lights with 3 in the
  // last place mean that indices 4 and 5 were cut from the end.
  for (size_t i = 0; i < points.size(); ++i) points[i].intensity = static_cast<float>(i);
  renderer->setPointLights(points);
  ASSERT_EQ(renderer->pointLights().size(), 4u);
  EXPECT_FLOAT_EQ(renderer->pointLights()[3].intensity, 3.0f);
  renderer->setSpotLights(std::vector<Scene::SpotLight>(3));
  EXPECT_EQ(renderer->spotLights().size(), 2u);
  Scene::DirectionalLight sun;
  sun.intensity = 7.0f;
  renderer->setLight(sun);
  // Read through the facade and from the rasteriser's own field, to show that both give the same
  // light.
  EXPECT_FLOAT_EQ(renderer->light().intensity, 7.0f);
  EXPECT_FLOAT_EQ(rasterizer->light.intensity, 7.0f);
}

TEST_F(RendererTest, TextureRolesBindTheirSlots) {
  auto texture = makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM);
  const uint32_t h = renderer->addRenderable(&material, meshPrim("a"), TransformSource::SCENE_GRAPH);
  renderer->setRenderableTexture(h, texture.get(), TextureRole::NORMAL);
  renderer->setRenderableTexture(h, texture.get(), TextureRole::BASE_COLOR);
  renderer->setRenderableTexture(h, texture.get(), TextureRole::OCCLUSION_ROUGHNESS_METALLIC);
  using Overrides = std::vector<std::pair<Backend::Texture*, int32_t>>;
  // The overrides are listed in call order and not in slot order: the normal map was set first and
  // takes slot 5, then base colour slot 0, then the packed map slot 11. Reordering the three calls
  // changes the expected list.
  EXPECT_EQ(rasterizer->renderable(h)->textureOverrides,
            (Overrides{{texture.get(), 5}, {texture.get(), 0}, {texture.get(), 11}}));
}

TEST_F(RendererTest, RenderHooksReachTheRasterizer) {
  const uint64_t first = renderer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, [](RenderHookContext&) {});
  const uint64_t second = renderer->addRenderHook(RenderHookPhase::AFTER_TRANSPARENT, [](RenderHookContext&) {});
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  EXPECT_TRUE(renderer->removeRenderHook(1));
  // An id works once; removing it again reports false and does not throw.
  EXPECT_FALSE(renderer->removeRenderHook(1));
  // The null pointer turns into an empty std::function, which is refused on registration and not
  // when a frame would call it.
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { renderer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, nullptr); }),
            "render hook callback is empty");
}

// ---- Scene lights under "/lights" ---------------------------------------------

struct LightScene {
  Scene::NativeScene scene;
  // Defines a light prim and uses x twice, as its translation along x and as its intensity, so a
  // light can be recognised after the sync by its intensity alone. A type other than POINT or SPOT
  // takes the directional branch.
  Prim* light(const std::string& path, Scene::LightType type, float x, bool visible = true) {
    Prim* prim = scene.definePrim(path, Scene::PrimType::LIGHT);
    prim->setLocalTranslation(glm::vec3(x, 0.0f, 0.0f));
    if (type == Scene::LightType::POINT) {
      Scene::PointLight p;
      p.intensity = x;
      prim->setPointLight(p);
    } else if (type == Scene::LightType::SPOT) {
      Scene::SpotLight s;
      s.intensity = x;
      prim->setSpotLight(s);
    } else {
      Scene::DirectionalLight d;
      d.intensity = x;
      prim->setDirectionalLight(d);
    }
    prim->setVisible(visible);
    return prim;
  }
};

// A scene to build and the lights expected after the sync. When changes is false the last three
// fields are never read, so those cases just fill them with 0 and empty lists.
struct SyncCase {
  const char* name;
  std::function<void(LightScene&)> build;
  bool changes;                     // false: the lights set before stay
  float directionalIntensity;       // when changes
  std::vector<float> pointIntensities;
  size_t spotCount;
  friend void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }
};

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the one from RendererTest.
class RendererSyncSceneLights : public RendererTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RendererSyncSceneLights, InstallsTheLightsOfTheSubtree) {
  const SyncCase& c = GetParam();
  // The lights set here make both outcomes visible: a sync that changes nothing keeps the
  // intensity of 5 and the one point light, and no changing case expects either of them.
  Scene::DirectionalLight before;
  before.intensity = 5.0f;
  renderer->setLight(before);
  renderer->setPointLights({Scene::PointLight{}});
  LightScene scene;
  c.build(scene);
  renderer->syncSceneLights(&scene.scene);
  if (!c.changes) {
    EXPECT_FLOAT_EQ(renderer->light().intensity, 5.0f);
    EXPECT_EQ(renderer->pointLights().size(), 1u);
    return;
  }
  // A scene whose lights include no visible directional one expects 0 here, so the earlier 5 must
  // be overwritten and not just left.
  EXPECT_FLOAT_EQ(renderer->light().intensity, c.directionalIntensity);
  std::vector<float> points;
  for (const auto& p : renderer->pointLights()) points.push_back(p.intensity);
  EXPECT_EQ(points, c.pointIntensities);
  EXPECT_EQ(renderer->spotLights().size(), c.spotCount);
}

using LT = Scene::LightType;

// Finding no light prim under the path differs from finding lights that are all hidden. The first
// keeps the lights set before; the second installs a directional intensity of 0 and empty lists.
INSTANTIATE_TEST_SUITE_P(
    Scenes, RendererSyncSceneLights,
    ::testing::Values(
        SyncCase{"NoLightsPrim", [](LightScene& s) { s.light("/elsewhere/sun", LT::DIRECTIONAL, 3); }, false, 0, {}, 0},
        SyncCase{"NoLightPrimUnderLights", [](LightScene& s) { s.scene.definePrim("/lights/group", Scene::PrimType::XFORM); },
                 false, 0, {}, 0},
        SyncCase{"FivePointLightsKeepTheFirstFour",
                 [](LightScene& s) {
                   // p1 to p5 carry intensities 1 to 5, so the expected {1, 2, 3, 4} shows that
                   // the order of definition is kept and p5 is dropped.
                   for (int i = 1; i <= 5; ++i) s.light("/lights/p" + std::to_string(i), LT::POINT, float(i));
                 },
                 true, 0, {1, 2, 3, 4}, 0},
        SyncCase{"OnlyAHiddenLightSwitchesEverythingOff",
                 [](LightScene& s) { s.light("/lights/sun", LT::DIRECTIONAL, 3, false); }, true, 0, {}, 0},
        SyncCase{"FirstVisibleDirectionalAndTwoSpots",
                 [](LightScene& s) {
                   // The hidden 9 comes first and must be passed over, the visible 3 is taken, and
                   // the 4 after it is ignored. Of the three spot lights two remain.
                   s.light("/lights/hidden_sun", LT::DIRECTIONAL, 9, false);
                   s.light("/lights/sun", LT::DIRECTIONAL, 3);
                   s.light("/lights/moon", LT::DIRECTIONAL, 4);
                   for (int i = 1; i <= 3; ++i) s.light("/lights/s" + std::to_string(i), LT::SPOT, float(i));
                 },
                 true, 3, {}, 2},
        SyncCase{"InactiveSubtreesAreSkipped",
                 [](LightScene& s) {
                   // Only the parent is made inactive, while the light below it keeps its own
                   // flags. The 8 must still vanish and leave {2}, so the walk has to stop at the
                   // inactive parent.
                   s.light("/lights/off/p", LT::POINT, 8);
                   s.scene.getPrimAtPath("/lights/off")->setActive(false);
                   s.light("/lights/p", LT::POINT, 2);
                 },
                 true, 0, {2}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RendererTest, SyncSceneLightsWithoutAScenePrimTreeChangesNothing) {
  renderer->syncSceneLights(nullptr);
  Scene::NativeScene scene;
  renderer->syncSceneLights(&scene);
  // A 0 here would mean that a null or empty scene had been treated as one with its lights
  // switched off.
  EXPECT_FLOAT_EQ(renderer->light().intensity, 2.0f);  // the rasteriser's default
}

// ---- Scene-hook pipelines ------------------------------------------------------

const char* kHookVertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0, 0.0, 0.0, 1.0); }\n";
const char* kHookFragment = "#version 410 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";

// Only the two graphics stages are filled in and the rest keeps its defaults. Each caller gets its
// own copy and can change options without affecting other tests.
SceneHookPipelineDesc hookDesc() {
  SceneHookPipelineDesc desc;
  desc.shader.stages = {{kHookVertex, Backend::ShaderType::VERTEX, "main"},
                        {kHookFragment, Backend::ShaderType::FRAGMENT, "main"}};
  return desc;
}

TEST_F(RendererTest, DefaultSceneHookPipelineMatchesTheSceneTargets) {
  auto pipeline = renderer->createSceneHookPipeline(hookDesc());
  const Backend::GraphicsPipelineDesc& desc = pipeline->getDesc();
  EXPECT_EQ(desc.label, "scene_hook_pipeline");
  EXPECT_EQ(desc.topology, Backend::PrimitiveTopology::TRIANGLE_LIST);
  EXPECT_EQ(desc.cullMode, Backend::CullMode::NONE);
  ASSERT_TRUE(desc.depthStencil);
  // Formats and sample count have to agree with the targets a pipeline draws into, so a change to
  // the scene's targets must be followed here. LESS with writes off means that hook geometry is
  // hidden by the scene but leaves its depth untouched.
  EXPECT_EQ(desc.depthStencil->format, Backend::TextureFormat::DEPTH24_STENCIL8);
  EXPECT_EQ(desc.depthStencil->depthCompare, Backend::CompareFunction::LESS);
  EXPECT_FALSE(desc.depthStencil->depthWriteEnabled);
  ASSERT_EQ(desc.colorTargets.size(), 1u);
  EXPECT_EQ(desc.colorTargets[0].format, Backend::TextureFormat::RGBA16_FLOAT);
  EXPECT_FALSE(desc.colorTargets[0].blend);
  EXPECT_EQ(desc.sampleCount, 4u);
  ASSERT_NE(desc.layout, nullptr);
  EXPECT_EQ(desc.layout->getDesc().label, "scene_hook_default_pipeline_layout");
  EXPECT_TRUE(desc.layout->getDesc().bindGroupLayouts.empty());
  // The shared layout is made once.
  EXPECT_EQ(renderer->createSceneHookPipeline(hookDesc())->getDesc().layout, desc.layout);
}

// Only the destination factors are listed, because the source factors are the same in both modes.
struct BlendCase {
  SceneHookBlendMode mode;
  Backend::PipelineBlendFactor colorDst;
  Backend::PipelineBlendFactor alphaDst;
};

TEST_F(RendererTest, SceneHookBlendModesAndDepthOptions) {
  using F = Backend::PipelineBlendFactor;
  // With source colour 0.8, source alpha 0.25 and destination 0.4, the factors give 0.2 and 0.3
  // for ALPHA but 0.2 and 0.4 for ADDITIVE, which leaves the destination undimmed.
  for (const BlendCase& c : {BlendCase{SceneHookBlendMode::ALPHA, F::ONE_MINUS_SRC_ALPHA, F::ONE_MINUS_SRC_ALPHA},
                             BlendCase{SceneHookBlendMode::ADDITIVE, F::ONE, F::ONE}}) {
    SceneHookPipelineDesc desc = hookDesc();
    desc.blend = c.mode;
    // Switching the test off must win over the GREATER set below, so the result is ALWAYS. Depth
    // can then still be written, whereas disabling the depth test in OpenGL would stop the writes
    // as well.
    desc.depth_test = false;
    desc.depth_write = true;
    desc.depth_compare = Backend::CompareFunction::GREATER;
    auto pipeline = renderer->createSceneHookPipeline(desc);
    const auto& blend = pipeline->getDesc().colorTargets[0].blend;
    ASSERT_TRUE(blend);
    EXPECT_EQ(blend->color.srcFactor, F::SRC_ALPHA);
    EXPECT_EQ(blend->color.dstFactor, c.colorDst);
    // Alpha uses ONE where colour uses SRC_ALPHA, so that alpha is not multiplied by itself: 0.5
    // contributes 0.5 and not 0.25.
    EXPECT_EQ(blend->alpha.srcFactor, F::ONE);
    EXPECT_EQ(blend->alpha.dstFactor, c.alphaDst);
    EXPECT_EQ(pipeline->getDesc().depthStencil->depthCompare, Backend::CompareFunction::ALWAYS);
    EXPECT_TRUE(pipeline->getDesc().depthStencil->depthWriteEnabled);
  }
}

TEST_F(RendererTest, SceneHookPipelineRefusalsAndLayouts) {
  SceneHookPipelineDesc empty;
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { renderer->createSceneHookPipeline(empty); }),
            "scene hook pipeline requires shader stages");
  SceneHookPipelineDesc compute = hookDesc();
  // The vertex and fragment stages stay in place, so the refusal comes from the added compute
  // stage and not from a lack of stages.
  compute.shader.stages.push_back({"", Backend::ShaderType::COMPUTE, "main"});
  EXPECT_EQ(messageOf<std::invalid_argument>([&] { renderer->createSceneHookPipeline(compute); }),
            "compute shaders require a compute pipeline; scene hook pipelines are graphics-only");

  SceneHookPipelineDesc frame = hookDesc();
  frame.use_scene_frame_bindings = true;
  auto framed = renderer->createSceneHookPipeline(frame);
  ASSERT_NE(framed->getDesc().layout, nullptr);
  EXPECT_EQ(framed->getDesc().layout->getDesc().label, "scene_hook_frame_pipeline_layout");
  // The comparison is by pointer: the pipeline must refer to the forward pass's own frame layout,
  // and an equal copy would fail.
  EXPECT_EQ(framed->getDesc().layout->getDesc().bindGroupLayouts,
            std::vector<Backend::BindGroupLayout*>{rasterizer->forwardPass().frameLayout()});

  // The test owns this layout and the descriptor only holds a raw pointer, so it has to outlive
  // the calls below.
  auto layout = device_->createPipelineLayout(Backend::PipelineLayoutDesc{{}, "explicit"});
  SceneHookPipelineDesc desc = hookDesc();
  desc.layout = layout.get();
  desc.use_scene_frame_bindings = true;  // the explicit layout wins
  EXPECT_EQ(renderer->createSceneHookPipeline(desc)->getDesc().layout, layout.get());
}

}  // namespace
}  // namespace HX
