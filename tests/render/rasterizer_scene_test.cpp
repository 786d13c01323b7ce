// The rasteriser's frame on the real passes, read back as pixels: a grey
// ground with a red cube, green sphere and blue capsule under the default
// light in the application's scene target (160 x 120, 4x RGBA16F + D24S8,
// resolved); shadows from the single map and from cascades; the picking ray
// and the selection mask of the cube's centre pixel; culling counters of
// 10 000 instances; a render hook drawing behind the cube; golden images.

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "golden_image.h"
#include "rasterizer_fixture.h"
#include "scene/prim.h"
#include "scene_target.h"

namespace HX {
namespace {

using Scene::MeshData;
using Scene::Prim;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A ground point no shape shadows.
constexpr glm::vec3 kLitGround(1.0f, 0.0f, -2.5f);

class RasterizerScene : public HX::Test::SceneRasterizerTest {
 public:
  RasterizerScene() : SceneRasterizerTest(kWidth, kHeight) {}
  void SetUp() override {
    SceneRasterizerTest::SetUp();
    // From the side the light leaves in shadow, so the cube's shadow is in view.
    look(glm::vec3(1.5f, 6.0f, -5.0f), glm::vec3(0.0f, 0.3f, 0.4f));
  }
  Prim* shape(const std::string& name, MeshData mesh, glm::vec3 at, glm::vec3 color) {
    return SceneRasterizerTest::shape(name, std::move(mesh), at, glm::vec4(color, 1.0f), &material);
  }
  void buildScene() {
    shape("ground", Prim::createPlaneData(10.0f), glm::vec3(0.0f), glm::vec3(0.5f));
    cube = shape("cube", Prim::createCubeData(1.0f), glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1, 0, 0));
    shape("sphere", Prim::createSphereData(0.5f, 24, 16), glm::vec3(-2.2f, 0.5f, 1.2f), glm::vec3(0, 1, 0));
    shape("capsule", Prim::createCapsuleData(0.3f, 0.8f, UpAxis::Y, 16), glm::vec3(2.2f, 0.7f, 1.2f),
          glm::vec3(0, 0, 1));
  }
  // The ground point under the cube's centre along the light.
  glm::vec3 shadowPoint() const {
    const glm::vec3 d = glm::normalize(rasterizer->light.direction);
    const glm::vec3 centre(0.0f, 0.5f, 0.0f);
    return centre - d * (centre.y / d.y);
  }

  VertexColorMaterial material;
  Prim* cube = nullptr;
};

TEST_F(RasterizerScene, LitShapesOverTheGroundAndTheBackgroundInTheCorner) {
  buildScene();
  const Backend::TextureReadback image = frame();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  const glm::vec4 cubeCentre = at(image, pixelOf({0.0f, 1.0f, 0.0f}));
  EXPECT_GT(cubeCentre.r, 2.0f * cubeCentre.g);
  EXPECT_GT(cubeCentre.r, 2.0f * cubeCentre.b);
  const glm::vec4 sphere = at(image, pixelOf({-2.2f, 1.0f, 1.2f}));
  EXPECT_GT(sphere.g, 2.0f * sphere.r);
  const glm::vec4 capsule = at(image, pixelOf({2.2f, 1.3f, 1.2f}));
  EXPECT_GT(capsule.b, 2.0f * capsule.r);
  const glm::vec4 ground = at(image, pixelOf(kLitGround));
  EXPECT_NEAR(ground.r, ground.g, 1e-3f);
  EXPECT_GT(ground.r, 0.1f);
  const glm::vec4 corner = at(image, {kWidth - 1, kHeight - 1});
  EXPECT_NEAR(corner.r, 0.19995f, 1e-3f);
  EXPECT_NEAR(corner.g, 0.2998f, 1e-3f);
  EXPECT_NEAR(corner.b, 0.2998f, 1e-3f);
  const HX::Test::GoldenResult golden = HX::Test::compareWithGolden(HX::Test::toImage8(image), "rasterizer_lit");
  EXPECT_TRUE(golden.passed) << golden.message;
}

// The ray through the cube's centre pixel picks the cube; the mask of that
// pick is white inside the cube's silhouette and black elsewhere.
TEST_F(RasterizerScene, CentrePixelPicksTheCubeAndMasksItsSilhouette) {
  buildScene();
  const Backend::TextureReadback image = frame();
  const glm::ivec2 centre = pixelOf({0.0f, 1.0f, 0.0f});
  const auto rayThrough = [&](glm::ivec2 p) {
    const glm::vec2 ndc((p.x + 0.5f) / kWidth * 2.0f - 1.0f, (p.y + 0.5f) / kHeight * 2.0f - 1.0f);
    const glm::vec3 far = camera.ndcToWorld(glm::vec3(ndc, 1.0f));
    return Geometry::Ray{camera.getCameraPos(), glm::normalize(far - camera.getCameraPos())};
  };
  const RayPickResult pick = rasterizer->rayPick(rayThrough(centre));
  ASSERT_TRUE(pick.hit);
  EXPECT_EQ(pick.handle, handles[1]);
  EXPECT_EQ(pick.prim, cube);
  const RayPickResult miss = rasterizer->rayPick(rayThrough({kWidth - 1, kHeight - 1}));
  EXPECT_FALSE(miss.hit);
  EXPECT_EQ(miss.distance, std::numeric_limits<float>::infinity());

  Backend::FramebufferDesc desc;
  desc.width = kWidth;
  desc.height = kHeight;
  desc.colorFormat = Backend::FramebufferColorFormat::RGBA8;
  auto mask = device().createFramebuffer(desc);
  rasterizer->renderSelectionMaskPass(pick, mask.get(), kWidth, kHeight);
  const std::vector<uint8_t> rgb = mask->readColorPixels(false);
  const auto maskAt = [&](glm::ivec2 p) { return rgb[(size_t(p.y) * kWidth + p.x) * 3]; };
  EXPECT_EQ(maskAt(centre), 255);
  EXPECT_EQ(maskAt(pixelOf(kLitGround)), 0);
  EXPECT_EQ(maskAt({0, 0}), 0);
  // Inside the mask (away from its antialiased edge) the scene shows the cube's red.
  int inside = 0;
  for (int y = 1; y + 1 < kHeight; ++y) {
    for (int x = 1; x + 1 < kWidth; ++x) {
      bool interior = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) interior = interior && maskAt({x + dx, y + dy}) == 255;
      }
      if (!interior) continue;
      ++inside;
      const glm::vec4 c = at(image, {x, y});
      EXPECT_GT(c.r, 2.0f * c.g) << x << ", " << y;
    }
  }
  EXPECT_GT(inside, 200);
}

// 10 000 instances of one mesh and material form one batch: 2 500 in view,
// 7 500 behind the camera are culled, and turning culling off changes the
// counters, not the picture. A transparent batch out of view is not culled.
TEST_F(RasterizerScene, TenThousandInstancesCullAsOneBatch) {
  const auto mesh = std::make_shared<MeshData>(Prim::createCubeData(0.08f));
  uint32_t handle = Rasterizer::kInvalidHandle;
  for (int i = 0; i < 10000; ++i) {
    const bool inView = i < 2500;
    const int k = inView ? i : i - 2500;
    const glm::vec3 at = inView ? glm::vec3(-2.45f + 0.1f * (k % 50), 0.04f, -2.0f + 0.1f * (k / 50))
                                : glm::vec3(-4.0f + 0.1f * (k % 80), 0.04f, -30.0f - 0.1f * (k / 80));
    Prim* prim = root.addChild("i" + std::to_string(i), Scene::PrimType::MESH);
    prim->setMeshData(mesh);
    prim->setLocalTranslation(at);
    prim->setAttribute("primvars:displaycolorAlpha", glm::vec4(0.2f + 0.6f * float(k % 7) / 6.0f, 0.5f, 0.8f, 1.0f));
    const uint32_t h = rasterizer->addRenderable(&material, prim, TransformSource::SCENE_GRAPH);
    if (i == 0) handle = h;
    ASSERT_EQ(h, handle);
  }
  Prim* glass = root.addChild("glass", Scene::PrimType::MESH);
  glass->setMeshData(std::make_shared<MeshData>(Prim::createCubeData(1.0f)));
  glass->setLocalTranslation({0.0f, 0.5f, -30.0f});
  glass->setAttribute("primvars:displaycolorAlpha", glm::vec4(1.0f, 1.0f, 1.0f, 0.5f));
  const uint32_t glassHandle = rasterizer->addRenderable(&material, glass, TransformSource::SCENE_GRAPH);

  const Backend::TextureReadback culled = frame();
  EXPECT_EQ(rasterizer->totalBatches, 1u);
  EXPECT_EQ(rasterizer->culledBatches, 0u);
  EXPECT_EQ(rasterizer->totalInstances, 10000u);
  EXPECT_EQ(rasterizer->culledInstances, 7500u);
  ASSERT_TRUE(rasterizer->renderable(glassHandle)->transparent);
  EXPECT_EQ(rasterizer->renderable(glassHandle)->visibleInstanceCount(), 1);
  const HX::Test::GoldenResult golden = HX::Test::compareWithGolden(HX::Test::toImage8(culled), "rasterizer_instances");
  EXPECT_TRUE(golden.passed) << golden.message;

  rasterizer->frustumCulling = false;
  const Backend::TextureReadback all = frame();
  EXPECT_EQ(rasterizer->totalBatches + rasterizer->culledBatches + rasterizer->totalInstances +
                rasterizer->culledInstances,
            0u);
  EXPECT_EQ(all.data, culled.data);
}

// With showRenderAABB the instance boxes in view become the line batch
// "/renderer/aabb"; with every box out of view the batch is hidden.
TEST_F(RasterizerScene, RenderAabbLinesFollowTheFrustum) {
  buildScene();
  rasterizer->showRenderAABB = true;
  frame();
  EXPECT_TRUE(rasterizer->debugRenderer().hasDraws());
  look({0.0f, 0.0f, 40.0f}, {0.0f, 0.0f, 80.0f});  // looking away from every shape
  frame();
  EXPECT_FALSE(rasterizer->debugRenderer().hasDraws());
  rasterizer->showRenderAABB = false;
  look(glm::vec3(1.5f, 6.0f, -5.0f), glm::vec3(0.0f, 0.3f, 0.4f));
  frame();
  EXPECT_FALSE(rasterizer->debugRenderer().hasDraws());
}

// An AFTER_OPAQUE hook drawing a full-screen triangle just in front of the
// far plane colours the background and leaves the cube.
TEST_F(RasterizerScene, AfterOpaqueHookDrawsBehindTheGeometry) {
  buildScene();
  using namespace Backend;
  GraphicsPipelineDesc desc;
  desc.shader.stages = {{R"(#version 410 core
void main() {
  vec2 p = vec2((gl_VertexID << 1) & 2, gl_VertexID & 2);
  gl_Position = vec4(p * 2.0 - 1.0, 0.99999, 1.0);
}
)", ShaderType::VERTEX, "main"},
                        {HX::Test::solidFragment(1.0f, 0.0f, 1.0f, 1.0f), ShaderType::FRAGMENT, "main"}};
  desc.cullMode = CullMode::NONE;
  DepthStencilState depth;
  depth.format = TextureFormat::DEPTH24_STENCIL8;
  depth.depthWriteEnabled = false;
  depth.depthCompare = CompareFunction::LESS;
  desc.depthStencil = depth;
  desc.colorTargets = {ColorTargetState{TextureFormat::RGBA16_FLOAT, std::nullopt, ColorWriteMask::ALL}};
  desc.sampleCount = 4;
  auto pipeline = device().createGraphicsPipeline(desc);
  int calls = 0;
  rasterizer->addRenderHook(RenderHookPhase::AFTER_OPAQUE, [&](RenderHookContext& context) {
    ++calls;
    EXPECT_EQ(context.render_target, target->target());
    EXPECT_EQ(context.frame_bind_group, rasterizer->forwardPass().frameBindGroup());
    EXPECT_EQ(context.width, kWidth);
    // The hook pass sets no viewport: hooks set their own from the context.
    context.pass_encoder->setViewport(0, 0, float(context.width), float(context.height), 0, 1);
    context.pass_encoder->setPipeline(pipeline.get());
    context.pass_encoder->draw(3, 1, 0, 0);
  });
  const Backend::TextureReadback image = frame();
  EXPECT_EQ(calls, 1);
  const glm::vec4 corner = at(image, {kWidth - 1, kHeight - 1});
  EXPECT_NEAR(corner.r, 1.0f, 1e-3f);
  EXPECT_NEAR(corner.g, 0.0f, 1e-3f);
  const glm::vec4 cubeCentre = at(image, pixelOf({0.0f, 1.0f, 0.0f}));
  EXPECT_GT(cubeCentre.r, 2.0f * cubeCentre.b);
}

struct ShadowCase {
  const char* name;
  bool cascades;
};

class RasterizerShadows : public RasterizerScene, public ::testing::WithParamInterface<ShadowCase> {};

// The ground under the cube along the light is dark with shadows on and as
// bright as open ground with the shadow distance at 0.
TEST_P(RasterizerShadows, CubeShadowDarkensTheGroundOnlyWhenOn) {
  buildScene();
  rasterizer->useCascades = GetParam().cascades;
  rasterizer->shadowDistance = 20.0f;
  const Backend::TextureReadback on = frame(true);
  const float shadowed = luminance(at(on, pixelOf(shadowPoint())));
  const float lit = luminance(at(on, pixelOf(kLitGround)));
  EXPECT_LE(shadowed, 0.6f * lit) << "shadowed " << shadowed << " lit " << lit;
  // The device viewport is the scene's again after the depth passes, and
  // units 1 to 4 hold the maps the scene samples.
  GLint viewport[4] = {};
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], kWidth);
  EXPECT_EQ(viewport[3], kHeight);
  for (int unit = 1; unit <= 4; ++unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // Three cascades by default: the fourth unit falls back to the active map.
    const Backend::Texture* expected = GetParam().cascades && unit <= 3
                                           ? rasterizer->cascadeFramebuffer(unit - 1)->getDepthTexture()
                                           : rasterizer->shadowTexture;
    EXPECT_EQ(GLuint(bound), GLuint(expected->getNativeHandle())) << "unit " << unit;
  }
  glActiveTexture(GL_TEXTURE0);
  if (GetParam().cascades) {
    EXPECT_EQ(rasterizer->shadowTexture, rasterizer->cascadeFramebuffer(0)->getDepthTexture());
  } else {
    EXPECT_EQ(rasterizer->shadowTexture, rasterizer->shadowFramebuffer()->getDepthTexture());
    const HX::Test::GoldenResult golden = HX::Test::compareWithGolden(HX::Test::toImage8(on), "rasterizer_shadowed");
    EXPECT_TRUE(golden.passed) << golden.message;
  }

  rasterizer->shadowDistance = 0.0f;
  const Backend::TextureReadback off = frame(true);
  EXPECT_EQ(rasterizer->shadowTexture, nullptr);
  const float under = luminance(at(off, pixelOf(shadowPoint())));
  const float open = luminance(at(off, pixelOf(kLitGround)));
  EXPECT_NEAR(under, open, 0.02f * open);
}

// Frames that cannot use shadows or local lights draw with programs compiled
// without them and skip the depth passes without casters; each case's image
// equals the plain frame's (no shadows, no local lights) texel for texel, also
// where the full program runs but its terms contribute nothing.
struct SpecialisationCase {
  const char* name;
  float shadowDistance;
  bool casters;        // the shapes cast (else only a cube buried under the ground)
  bool buriedCaster;   // add that cube, casting
  bool darkPointLight; // a point light of intensity 0
  bool expectShadows, expectLocalLights, expectShadowMap;
};

class RasterizerSpecialisation : public RasterizerScene,
                                 public ::testing::WithParamInterface<SpecialisationCase> {};

TEST_P(RasterizerSpecialisation, ProgramFollowsWhatTheFrameUsesAndDrawsTheSameImage) {
  const SpecialisationCase& c = GetParam();
  buildScene();
  const std::vector<float> plain = frame(false).data;
  EXPECT_FALSE(rasterizer->forwardPass().shaderFeatures().shadows);
  EXPECT_FALSE(rasterizer->forwardPass().shaderFeatures().localLights);

  if (!c.casters) {
    for (uint32_t h : handles) rasterizer->setRenderableCastsShadow(h, false);
  }
  if (c.buriedCaster) shape("buried", Prim::createCubeData(0.2f), glm::vec3(3.0f, -4.0f, 3.0f), glm::vec3(1.0f));
  if (c.darkPointLight) {
    Scene::PointLight light;
    light.position = glm::vec3(0.0f, 2.0f, 0.0f);
    light.intensity = 0.0f;
    rasterizer->pointLights.push_back(light);
  }
  rasterizer->shadowDistance = c.shadowDistance;
  const Backend::TextureReadback image = frame(true);
  const ForwardPass::ShaderFeatures features = rasterizer->forwardPass().shaderFeatures();
  EXPECT_EQ(features.shadows, c.expectShadows);
  EXPECT_EQ(features.localLights, c.expectLocalLights);
  EXPECT_EQ(rasterizer->shadowTexture != nullptr, c.expectShadowMap);
  ASSERT_EQ(image.data.size(), plain.size());
  size_t differing = 0;
  for (size_t i = 0; i < plain.size(); ++i) differing += image.data[i] != plain[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
  // The full variants stay the 48 built at initialisation.
  EXPECT_EQ(rasterizer->forwardPass().pipelineLibrary().size(), 48u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RasterizerSpecialisation,
    ::testing::Values(SpecialisationCase{"ShadowDistanceZero", 0.0f, true, false, false, false, false, false},
                      SpecialisationCase{"NothingCasts", 20.0f, false, false, false, false, false, false},
                      SpecialisationCase{"BuriedCasterRunsTheShadowProgram", 20.0f, false, true, false, true, false,
                                         true},
                      SpecialisationCase{"DarkPointLightRunsTheLightLoops", 0.0f, true, false, true, false, true,
                                         false}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Modes, RasterizerShadows,
                         ::testing::Values(ShadowCase{"SingleMap", false}, ShadowCase{"Cascades", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX
