// A native scene seen through the facade: shapes registered by the scene
// render system, the light taken from "/lights", offscreen images of it
// (object colours, shadows, culling counts), picking through image pixels,
// and ten thousand prims of one mesh filed as one batch.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "golden_image.h"
#include "scene_render_system_fixture.h"
#include "shapes_scene.h"

namespace HX {
namespace {

using Scene::Prim;

// Relative luminance with the Rec. 709 weights, which add up to 1, so white gives 1.
float luminance(const glm::vec3& rgb) { return 0.2126f * rgb.r + 0.7152f * rgb.g + 0.0722f * rgb.b; }

// Fixture that registers the shared shapes scene with the render system and offers images, picks
// and colour probes at world points.
class RendererScene : public Test::SceneRenderTest {
 public:
  // The base setup comes first because it provides the system, renderer and rasteriser used here.
  // The frame data are set at once so that a test can pick without rendering an image before.
  void SetUp() override {
    SceneRenderTest::SetUp();
    shapes = std::make_unique<HX::Test::ShapesScene>();
    shapes->registerWith(*system);
    renderer->syncSceneLights(&shapes->scene);
    rasterizer->updateFrameData(shapes->view, shapes->projection);
  }
  void TearDown() override {
    system.reset();  // before the scene's prims, which would otherwise call back
    shapes.reset();
    SceneRenderTest::TearDown();
  }

  // Projects the point to a pixel and sends a ray back through it, so the hit is the nearest thing
  // on that line of sight and not necessarily the object at the point.
  RayPickResult pickAt(const glm::vec3& world) const {
    const glm::vec2 pixel = shapes->pixelOf(world);
    return rasterizer->rayPick(shapes->rayThrough(pixel.x, pixel.y));
  }

  // The scene rendered offscreen into an RGBA8 image, shadows first as the
  // application's frame does; RGB rows bottom first.
  std::vector<uint8_t> image() {
    auto& s = *shapes;
    // Made on the first call and kept, so later images of a test overwrite it and expectGolden can
    // read the latest.
    if (!framebuffer) {
      Backend::FramebufferDesc desc;
      desc.width = s.kWidth;
      desc.height = s.kHeight;
      framebuffer = device_->createFramebuffer(desc);
    }
    rasterizer->updateFrameData(s.view, s.projection);
    rasterizer->renderShadowMap(s.camera, UpAxis::Y, s.kWidth, s.kHeight);
    renderer->renderSceneToFramebuffer(s.view, s.projection, framebuffer.get(), s.kWidth, s.kHeight, true);
    return framebuffer->readColorPixels(false);
  }
  // The last image as RGBA, compared with tests/render/golden/<name>.png.
  void expectGolden(const std::string& name) {
    // Needs an earlier call to image(), since the framebuffer is null until then.
    auto view = device_->createTextureView(framebuffer->getColorTexture(), Backend::TextureViewDesc{});
    const HX::Test::GoldenResult result = HX::Test::compareWithGolden(
        HX::Test::toImage8(device_->readTexture(view.get())), name);
    EXPECT_TRUE(result.passed) << result.message;
  }
  // The 0..1 colour at the pixel a world point lands on.
  glm::vec3 colorAt(const std::vector<uint8_t>& pixels, const glm::vec3& world) const {
    // Rows run bottom first and take three bytes per pixel, so the offset is (y * width + x) * 3
    // with no flip. The point must land inside the image, as nothing clamps the pixel.
    const glm::ivec2 p = glm::ivec2(glm::round(shapes->pixelOf(world)));
    const uint8_t* rgb = pixels.data() + (size_t(p.y) * shapes->kWidth + size_t(p.x)) * 3;
    return glm::vec3(rgb[0], rgb[1], rgb[2]) / 255.0f;
  }

  std::unique_ptr<HX::Test::ShapesScene> shapes;
  std::unique_ptr<Backend::Framebuffer> framebuffer;
};

TEST_F(RendererScene, ObjectsShowTheirColoursAgainstTheBackground) {
  // A distance of 0 turns the shadows off, so the colour ratios below depend on material and light
  // alone.
  rasterizer->shadowDistance = 0.0f;
  const auto pixels = image();
  const glm::vec3 red = colorAt(pixels, shapes->cube->getWorldTranslation());
  EXPECT_GT(red.r, 2 * red.g);
  EXPECT_GT(red.r, 2 * red.b);
  const glm::vec3 green = colorAt(pixels, shapes->sphere->getWorldTranslation());
  EXPECT_GT(green.g, 2 * green.r);
  EXPECT_GT(green.g, 2 * green.b);
  const glm::vec3 blue = colorAt(pixels, shapes->capsule->getWorldTranslation());
  EXPECT_GT(blue.b, 2 * blue.r);
  EXPECT_GT(blue.b, 1.5f * blue.g);
  // The top rows look past the end of the ground.
  const uint8_t* corner = pixels.data() + (size_t(shapes->kHeight - 1) * shapes->kWidth) * 3;
  // The background 0.2, 0.3, 0.3 in bytes: 51 exactly, and 76.5 rounded either way.
  EXPECT_EQ(corner[0], 51);
  EXPECT_NEAR(corner[1], 76, 1);
  EXPECT_NEAR(corner[2], 76, 1);
  expectGolden("renderer_shapes_lit");

  shapes->cube->setVisible(false);
  // A new image is needed for the change to show. Red no longer dominates once the cube is gone.
  const glm::vec3 behind = colorAt(image(), shapes->cube->getWorldTranslation());
  EXPECT_LT(behind.r, 2 * behind.g);
}

TEST_F(RendererScene, ShadowedGroundIsDarkerOnlyWithShadowsOn) {
  // Under the shadow of the cube's upper half, and ground no shape shades.
  const glm::vec3 shadowed = HX::Test::ShapesScene::shadowOnGround(shapes->cube->getWorldTranslation() +
                                                                    glm::vec3(0.0f, 0.25f, 0.0f));
  const glm::vec3 lit(-0.75f, 0.0f, 2.5f);
  rasterizer->shadowDistance = 20.0f;
  auto pixels = image();
  // A ratio to the lit ground rather than a fixed value, so the check still holds if the light's
  // strength changes.
  EXPECT_LE(luminance(colorAt(pixels, shadowed)), 0.6f * luminance(colorAt(pixels, lit)));
  expectGolden("renderer_shapes_shadowed");
  rasterizer->shadowDistance = 0.0f;
  pixels = image();
  // Without shadows the two ground points may differ by at most 2 percent, so the darkening above
  // came from the shadow and not from the shading.
  EXPECT_NEAR(luminance(colorAt(pixels, shadowed)), luminance(colorAt(pixels, lit)),
              0.02f * luminance(colorAt(pixels, lit)));
}

TEST_F(RendererScene, RegistersOneBatchPerShapeAndTakesTheSun) {
  // Equal counts of registrations and renderables mean that no two shapes were merged into one
  // batch.
  EXPECT_EQ(system->registrationCount(), 4u);
  EXPECT_EQ(rasterizer->renderableCount(), 4u);
  EXPECT_FLOAT_EQ(renderer->light().intensity, 3.0f);
  EXPECT_TRUE(renderer->pointLights().empty());
}

TEST_F(RendererScene, PickingThroughAPixelFindsThePrimUnderItUntilItIsHidden) {
  for (Prim* prim : {shapes->cube, shapes->sphere, shapes->capsule}) {
    const RayPickResult hit = pickAt(prim->getWorldTranslation());
    ASSERT_TRUE(hit.hit) << prim->getPath();
    EXPECT_EQ(hit.prim, prim) << prim->getPath();
  }
  shapes->cube->setVisible(false);
  // Picking does not render, so the frame data are updated here by hand after the change. The ray
  // may still hit something behind the cube, which is why only the prim is compared.
  rasterizer->updateFrameData(shapes->view, shapes->projection);
  EXPECT_NE(pickAt(shapes->cube->getWorldTranslation()).prim, shapes->cube);
}

TEST_F(RendererScene, TenThousandPrimsOfOneMeshShareOneBatch) {
  // One mesh object and one material are shared by the whole crowd, which is what lets the prims
  // join a single batch.
  auto mesh = std::make_shared<Scene::MeshData>(Prim::createCubeData(0.05f));
  std::vector<std::shared_ptr<Scene::RenderComponent>> components;
  for (int i = 0; i < 10000; ++i) {
    Prim* prim = shapes->scene.definePrim("/crowd/c" + std::to_string(i), Scene::PrimType::MESH);
    prim->setMeshData(mesh);
    // A grid of 100 x 100 with a spacing of 0.1: prim 0 is at x = z = -5 and prim 9999 at x = z =
    // 4.9.
    prim->setLocalTranslation(glm::vec3(float(i % 100) * 0.1f - 5.0f, 0.05f, float(i / 100) * 0.1f - 5.0f));
    components.push_back(system->addRenderable(*prim, &shapes->material, TransformSource::SCENE_GRAPH));
  }
  // The four shapes of the fixture plus one batch for the crowd.
  EXPECT_EQ(rasterizer->renderableCount(), 5u);
  EXPECT_TRUE(system->sharesBatch(*components.front(), *components.back()));
  rasterizer->updateFrameData(shapes->view, shapes->projection);
  EXPECT_EQ(rasterizer->renderable(system->handle(*components.front()))->instanceCount, 10000);
}

// 2 500 of the crowd in front of the camera and 7 500 behind it.
TEST_F(RendererScene, OffscreenImagesCountCulledInstances) {
  // Removes the fixture's shapes, so the counters below see the crowd alone.
  system->clear();
  auto mesh = std::make_shared<Scene::MeshData>(Prim::createCubeData(0.05f));
  for (int i = 0; i < 10000; ++i) {
    Prim* prim = shapes->scene.definePrim("/crowd/c" + std::to_string(i), Scene::PrimType::MESH);
    prim->setMeshData(mesh);
    // The first 2500 fill 50 rows from z = 0 back to -4.9. For the rest i / 100 runs from 25 to
    // 99, which puts them between z = 10.5 and 17.9.
    const float z = i < 2500 ? -float(i / 50) * 0.1f : 8.0f + float(i / 100) * 0.1f;
    prim->setLocalTranslation(glm::vec3(float(i % 50) * 0.1f - 2.5f, 0.05f, z));
    system->addRenderable(*prim, &shapes->material, TransformSource::SCENE_GRAPH);
  }
  image();
  EXPECT_EQ(rasterizer->totalBatches, 1u);
  // One visible instance is enough to keep the batch, so culling shows in the instance count:
  // 10000 - 2500 = 7500.
  EXPECT_EQ(rasterizer->culledBatches, 0u);
  EXPECT_EQ(rasterizer->totalInstances, 10000u);
  EXPECT_EQ(rasterizer->culledInstances, 7500u);
  expectGolden("renderer_crowd");
}

}  // namespace
}  // namespace HX
