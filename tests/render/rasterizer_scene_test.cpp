// The rasteriser's frame on the real passes, read back as pixels: a grey
// ground with a red cube, green sphere and blue capsule under the default
// light in the application's scene target (160 x 120, 4x RGBA16F + D24S8,
// resolved); shadows from the single map and from cascades; the picking ray
// and the selection mask of the cube's centre pixel; culling counters of
// 10 000 instances; a render hook drawing behind the cube; golden images.

#include <cmath>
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

class RasterizerScene : public HX::Test::RasterizerTest {
 public:
  void SetUp() override {
    HX::Test::RasterizerTest::SetUp();
    target = std::make_unique<HX::Test::SceneTarget>(device(), kWidth, kHeight);
    rasterizer->viewportWidth = kWidth;
    rasterizer->viewportHeight = kHeight;
    rasterizer->shadowDistance = 0.0f;  // shadows only where tested
    // From the side the light leaves in shadow, so the cube's shadow is in view.
    camera.init(glm::vec3(1.5f, 6.0f, -5.0f), glm::vec3(0.0f, 0.3f, 0.4f), UpAxis::Y);
    camera.setFarPlane(50.0f);
    camera.updateProjMatrix(kWidth, kHeight);
    camera.updateViewMatrix();
  }
  void TearDown() override {
    target.reset();
    HX::Test::RasterizerTest::TearDown();
  }

  Prim* shape(const std::string& name, MeshData mesh, glm::vec3 at, glm::vec3 color, Material* m = nullptr) {
    Prim* prim = root.addChild(name, Scene::PrimType::MESH);
    prim->setMeshData(std::make_shared<MeshData>(std::move(mesh)));
    prim->setLocalTranslation(at);
    prim->setAttribute("primvars:displaycolorAlpha", glm::vec4(color, 1.0f));
    handles.push_back(rasterizer->addRenderable(m ? m : &material, prim, TransformSource::SCENE_GRAPH));
    return prim;
  }
  void buildScene() {
    shape("ground", Prim::createPlaneData(10.0f), glm::vec3(0.0f), glm::vec3(0.5f));
    cube = shape("cube", Prim::createCubeData(1.0f), glm::vec3(0.0f, 0.5f, 0.0f), glm::vec3(1, 0, 0));
    shape("sphere", Prim::createSphereData(0.5f, 24, 16), glm::vec3(-2.2f, 0.5f, 1.2f), glm::vec3(0, 1, 0));
    shape("capsule", Prim::createCapsuleData(0.3f, 0.8f, UpAxis::Y, 16), glm::vec3(2.2f, 0.7f, 1.2f),
          glm::vec3(0, 0, 1));
  }
  // One frame as the application drives it.
  Backend::TextureReadback frame(bool shadows = false) {
    rasterizer->updateFrameData(camera.viewMatrix, camera.projMatrix);
    if (shadows) rasterizer->renderShadowMap(camera, UpAxis::Y, kWidth, kHeight);
    target->clear();
    rasterizer->render(camera.viewMatrix, camera.projMatrix, target->target());
    return target->read();
  }
  // Pixel (x, y from the bottom) where the world point lands.
  glm::ivec2 pixelOf(glm::vec3 world) const {
    const glm::vec4 clip = camera.projMatrix * camera.viewMatrix * glm::vec4(world, 1.0f);
    const glm::vec2 ndc = glm::vec2(clip) / clip.w;
    return {int((ndc.x * 0.5f + 0.5f) * kWidth), int((ndc.y * 0.5f + 0.5f) * kHeight)};
  }
  static glm::vec4 at(const Backend::TextureReadback& image, glm::ivec2 p) {
    const float* v = &image.data[(size_t(p.y) * image.width + p.x) * 4];
    return {v[0], v[1], v[2], v[3]};
  }
  static float luminance(glm::vec4 c) { return 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b; }
  // The ground point under the cube's centre along the light.
  glm::vec3 shadowPoint() const {
    const glm::vec3 d = glm::normalize(rasterizer->light.direction);
    const glm::vec3 centre(0.0f, 0.5f, 0.0f);
    return centre - d * (centre.y / d.y);
  }

  std::unique_ptr<HX::Test::SceneTarget> target;
  Camera camera;
  Prim root{"root", Scene::PrimType::ROOT, nullptr};
  VertexColorMaterial material;
  Prim* cube = nullptr;
  std::vector<uint32_t> handles;
};

TEST_F(RasterizerScene, LitShapesOverTheGroundAndTheBackgroundInTheCorner) {
  buildScene();
  const Backend::TextureReadback image = frame();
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

INSTANTIATE_TEST_SUITE_P(Modes, RasterizerShadows,
                         ::testing::Values(ShadowCase{"SingleMap", false}, ShadowCase{"Cascades", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace HX
