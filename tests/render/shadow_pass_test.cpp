// The shadow pass as the rasteriser builds it: the pipeline index table, its
// refusals, the sampling group kept while the textures stay, prepared draws
// by alpha mode and skinning; and a Z-up scene whose hovering cube shadows
// the plane where the light says, with the depth map holding the depth its
// light matrix predicts.

#include <array>
#include <memory>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "rasterizer_fixture.h"

namespace HX {
namespace {

using Scene::Prim;

// Checks the shadow pass at two levels: pipelines, refusals, bind groups and prepared draws
// through its getters and members, then rendered frames and a read-back depth map. Tests on the
// first fixture use the pass the rasteriser has already set up, so pipelines and shadow
// framebuffers exist before a test body runs; the refusals that depend on set-up order need a
// ShadowPass of their own. The scene fixture adds camera, light, plane and cube, and its test
// compares ground luminance at chosen points with shadows on and off.
class ShadowPassTest : public HX::Test::RasterizerTest {
 public:
  ShadowPass& pass() { return rasterizer->shadowPass(); }
};

TEST_F(ShadowPassTest, IndexTableAndPipelinesPerKey) {
  struct Row {
    bool skinned, alphaMasked, doubleSided;
    unsigned index;
  };
  for (const Row& r : {Row{false, false, false, 0}, Row{false, true, false, 2}, Row{true, false, true, 5},
                       Row{true, true, true, 7}}) {
    // The index packs the key as bits: skinned 4, alpha masked 2, double sided 1. Skinned and
    // double sided without masking gives 4 + 1 = 5.
    EXPECT_EQ(ShadowPass::index(r.skinned, r.alphaMasked, r.doubleSided), r.index);
    const auto& desc = pass().pipelineFor(r.skinned, r.alphaMasked, r.doubleSided)->getDesc();
    EXPECT_EQ(desc.cullMode, r.doubleSided ? Backend::CullMode::NONE : Backend::CullMode::BACK);
    EXPECT_EQ(desc.depthStencil->format, Backend::TextureFormat::DEPTH32_FLOAT);
    EXPECT_EQ(desc.depthStencil->depthBias, 1);
    EXPECT_EQ(desc.depthStencil->depthBiasSlopeScale, 1.0f);
    EXPECT_TRUE(desc.colorTargets.empty());
    EXPECT_EQ(desc.label, "shadow_rhi_pipeline");
    // Slot 3 has attributes just for masked pipelines and slot 6 just for skinned ones; the flags
    // are negated because the left side asks for emptiness.
    EXPECT_EQ(desc.vertexBuffers[3].attributes.empty(), !r.alphaMasked);
    EXPECT_EQ(desc.vertexBuffers[6].attributes.empty(), !r.skinned);
  }
  EXPECT_EQ(std::string(ShadowPass::kDepthOnlyFragment).size(), 34u);
}

TEST_F(ShadowPassTest, RefusalsKeepWhatExists) {
  ShadowPass unbound;
  Backend::Buffer* frame = rasterizer->shadowUniformBuffer();
  // Frame data and library are valid here, so the unset device is what gets refused.
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.initializeResources(frame, rasterizer->shaderLibrary()); }),
            "ShadowPass must be initialized before initializing resources");
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.initializeSampling(); }),
            "ShadowPass must be initialized before initializing shadow sampling");
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.initializeDepthTargets(nullptr, {}); }),
            "ShadowPass must be initialized before initializing shadow depth targets");
  // A key without a pipeline throws instead of returning null.
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.pipelineFor(false, false, false); }),
            "ShadowPass has no pipeline for the requested key");
  ShadowPass bound;
  bound.setDevice(&device());
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { bound.setDevice(&device()); }),
            "ShadowPass is already initialized");
  EXPECT_EQ(HX::Test::messageOf<std::invalid_argument>(
                [&] { bound.initializeResources(nullptr, rasterizer->shaderLibrary()); }),
            "ShadowPass requires shadow frame data");

  // A second initialisation is refused before any layout is replaced.
  Backend::GraphicsPipeline* before = pass().pipelineFor(false, false, false);
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { pass().initializeResources(frame, rasterizer->shaderLibrary()); }),
            "ShadowPass received a duplicate pipeline key");
  // Prepared draws refer to pipelines by pointer, so the refused call must leave the same object
  // in place.
  EXPECT_EQ(pass().pipelineFor(false, false, false), before);

  // No cascade 2 (every device framebuffer has a depth texture): the single
  // map and cascades 0 and 1 are wrapped.
  Backend::FramebufferDesc depthOnly;
  depthOnly.width = depthOnly.height = 8;
  depthOnly.depthOnly = true;
  auto map = device().createFramebuffer(depthOnly), c0 = device().createFramebuffer(depthOnly),
       c1 = device().createFramebuffer(depthOnly);
  ShadowPass targets;
  targets.setDevice(&device());
  // The null sits between valid framebuffers. Targets are wrapped in order and the throw comes at
  // index 2, with no rollback of those already made.
  EXPECT_EQ(HX::Test::messageOf<std::invalid_argument>([&] {
              targets.initializeDepthTargets(map.get(), {c0.get(), c1.get(), nullptr, c0.get()});
            }),
            "ShadowPass depth target requires a depth texture");
  EXPECT_NE(targets.mapTarget, nullptr);
  EXPECT_NE(targets.cascadeTargets[1], nullptr);
  EXPECT_EQ(targets.cascadeTargets[2], nullptr);
}

TEST_F(ShadowPassTest, SamplingGroupKeptWhileTheTexturesStay) {
  Backend::Texture* map = rasterizer->shadowFramebuffer()->getDepthTexture();
  const std::array<Backend::Texture*, 4> same{map, map, map, map};
  // Fixes the group for this set of textures, whatever the fixture bound before.
  pass().rebuildSampling(same, false);
  Backend::BindGroup* group = pass().samplingBindGroup.get();
  // Just the flag differs from the call above: it goes into the parameter buffer, which the group
  // refers to, so the group itself can stay.
  pass().rebuildSampling(same, true);
  EXPECT_EQ(pass().samplingBindGroup.get(), group);
  EXPECT_EQ(HX::Test::readFloats(pass().samplingParams())[0], 1.0f);
  // The call passes false along with the null texture. If the parameters were written before the
  // check, the read below would give 0 instead of 1.
  EXPECT_EQ(HX::Test::messageOf<std::invalid_argument>([&] { pass().rebuildSampling({map, nullptr, map, map}, false); }),
            "ShadowPass sampling requires every cascade texture");
  EXPECT_EQ(HX::Test::readFloats(pass().samplingParams())[0], 1.0f);
  Backend::Texture* cascade = rasterizer->cascadeFramebuffer(1)->getDepthTexture();
  pass().rebuildSampling({map, cascade, map, map}, false);
  // The group is fetched again because the changed texture calls for a new one. Position 1 of the
  // array ends up in entry 1.
  const auto& entries = pass().samplingBindGroup->getDesc().entries;
  EXPECT_EQ(entries[1].textureView->getTexture(), cascade);
}

TEST_F(ShadowPassTest, DrawsByAlphaModeAndSkinning) {
  const uint8_t rgba[4] = {255, 255, 255, 0};
  auto alpha = makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM, 1, rgba);
  PhongMaterial withMap;
  withMap.setAlphaMap(alpha.get());
  PhongMaterial without;
  const auto make = [&](Material* m, AlphaMode mode, bool doubleSided) {
    auto i = std::make_unique<MeshInstancer>();
    i->init(&device(), Prim::createCubeData(1.0f), TransformSource::EXTERNAL_BUFFER, m);
    i->setAlphaMode(mode, 0.5f);
    i->doubleSided = doubleSided;
    return i;
  };
  // Double sided here and not below, so this draw must get key (false, true, true) while the
  // unmasked fallback gets (false, false, false).
  auto masked = make(&withMap, AlphaMode::MASK, true);
  auto maskedNoTexture = make(&without, AlphaMode::MASK, false);
  auto blended = make(&withMap, AlphaMode::BLEND, false);
  const ShadowPass::PreparedDraws draws = pass().prepare({masked.get(), maskedNoTexture.get(), blended.get()});
  ASSERT_EQ(draws.draws.size(), 3u);
  EXPECT_EQ(draws.draws[0].pipeline, pass().pipelineFor(false, true, true));
  EXPECT_NE(draws.draws[0].alphaBindGroup, nullptr);
  // Masking needs an alpha map to sample; without one the mesh is drawn with the opaque pipeline
  // and casts a solid shadow.
  EXPECT_EQ(draws.draws[1].pipeline, pass().pipelineFor(false, false, false));
  EXPECT_EQ(draws.draws[1].alphaBindGroup, nullptr);
  // A blended mesh still casts a shadow, but its alpha map is not sampled.
  EXPECT_EQ(draws.draws[2].alphaBindGroup, nullptr);
  EXPECT_EQ(draws.views.size(), 1u);
  EXPECT_TRUE(pass().prepare({}).draws.empty());
}

// A unit cube at z 1..2 over a Z-up plane, light normalize(1, 0, 2), seen
// from the side: its shadow falls on x in [-1.5, 0].
class ShadowPassScene : public HX::Test::SceneRasterizerTest {
 public:
  ShadowPassScene() : SceneRasterizerTest(320, 180) {}
  void SetUp() override {
    SceneRasterizerTest::SetUp();
    look({0.0f, -7.0f, 3.0f}, {-0.6f, 0.0f, 0.5f}, UpAxis::Z);
    // The vector points toward the light, so a point at height z casts its shadow z / 2 further
    // along -X. The cube's bottom (z = 1) lands on [-1, 0] and its top (z = 2) on [-1.5, -0.5],
    // together [-1.5, 0].
    rasterizer->light.direction = glm::normalize(glm::vec3(1.0f, 0.0f, 2.0f));
    shape("plane", Prim::createPlaneData(8.0f, UpAxis::Z), glm::vec3(0.0f), glm::vec4(0.8f, 0.8f, 0.8f, 1.0f), &material);
    shape("cube", Prim::createCubeData(1.0f), {0.0f, 0.0f, 1.5f}, glm::vec4(1.0f, 0.3f, 0.2f, 1.0f), &material);
  }
  float groundAt(const Backend::TextureReadback& image, float x) { return luminance(at(image, pixelOf({x, 0.0f, 0.0f}))); }
  VertexColorMaterial material;
};

TEST_F(ShadowPassScene, HoveringCubeShadowsThePlaneWhereTheLightSays) {
  rasterizer->shadowDistance = 20.0f;
  const Backend::TextureReadback on = frame(true, UpAxis::Z);
  // Going toward the light, the ray from -0.75 is at x = -0.25 when z = 1, inside the cube. From
  // 0.3 it is at 0.8 and misses, although that point lies under the cube. From -2.2 it gets no
  // further than -1.2 at z = 2.
  const float dark = groundAt(on, -0.75f), under = groundAt(on, 0.3f), open = groundAt(on, -2.2f);
  EXPECT_LE(dark, 0.5f * open);
  EXPECT_LE(dark, 0.5f * under);
  EXPECT_NEAR(under, open, 0.05f * open);

  // The map at the cube top's centre holds the depth its matrix predicts.
  auto view = device().createTextureView(rasterizer->shadowTexture, Backend::TextureViewDesc{});
  const Backend::TextureReadback depth = device().readTexture(view.get());
  // The cube is centred at z = 1.5, so its top is at 2. Nothing stands between that point and the
  // light, hence it is the depth the map keeps.
  const glm::vec4 clip = rasterizer->lightSpaceMatrix * glm::vec4(0.0f, 0.0f, 2.0f, 1.0f);
  // Dividing by w gives -1..1; halving and adding 0.5 turns x and y into texture coordinates and z
  // into the stored depth range in one step.
  const glm::vec3 window = glm::vec3(clip) / clip.w * 0.5f + 0.5f;
  const int x = int(window.x * float(depth.width)), y = int(window.y * float(depth.height));
  const float stored = depth.data[size_t(y) * depth.width + x];
  // The pass adds a bias of one depth unit plus one slope unit (the top
  // faces the light at a slant): well below 1e-3 at this map size.
  EXPECT_NEAR(stored, window.z, 1e-3f);

  // Distance 0 turns shadows off. Equal luminance at the three points then shows that the dark
  // spot came from the shadow and not from shading.
  rasterizer->shadowDistance = 0.0f;
  const Backend::TextureReadback off = frame(true, UpAxis::Z);
  const float offDark = groundAt(off, -0.75f), offUnder = groundAt(off, 0.3f), offOpen = groundAt(off, -2.2f);
  EXPECT_NEAR(offDark, offOpen, 0.02f * offOpen);
  EXPECT_NEAR(offUnder, offOpen, 0.02f * offOpen);
}

}  // namespace
}  // namespace HX
