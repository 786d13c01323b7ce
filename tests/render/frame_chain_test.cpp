// The whole frame chain as the application runs it, at 320 x 180: the
// directional shadow map, the lit forward pass over a checker ground, the
// sky, a debug axes triad, world and screen text, the selection mask of the
// picked sphere and its outline, then ACES (fitted) tone mapping with bloom
// into the displayed RGBA8 image, compared with a golden image.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "golden_image.h"
#include "rasterizer_fixture.h"
#include "render/post_processor.h"
#include "render/selection_outline_processor.h"
#include "scene/prim.h"

namespace HX {
namespace {

using Scene::Prim;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

class FrameChain : public HX::Test::SceneRasterizerTest {
 public:
  FrameChain() : SceneRasterizerTest(kWidth, kHeight) {}
  void SetUp() override {
    SceneRasterizerTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("hx_frame_chain_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SceneRasterizerTest::TearDown();
  }
  // Six 4 x 4 faces (+X, -X, +Y, -Y, +Z, -Z): a pale zenith, a darker
  // horizon blue at the sides and a grey nadir.
  std::vector<std::string> skyFaces() {
    const uint8_t colors[6][3] = {{110, 150, 205}, {100, 140, 200}, {175, 205, 240},
                                  {90, 90, 95},    {120, 160, 210}, {105, 145, 200}};
    std::vector<std::string> paths;
    for (int f = 0; f < 6; ++f) {
      HX::Test::Image8 image{4, 4, std::vector<uint8_t>(64, 255)};
      for (size_t p = 0; p < 16; ++p) std::copy(colors[f], colors[f] + 3, image.rgba.begin() + p * 4);
      paths.push_back((dir / ("sky" + std::to_string(f) + ".png")).string());
      EXPECT_TRUE(HX::Test::writePng(paths.back(), image));
    }
    return paths;
  }

  std::filesystem::path dir;
};

TEST_F(FrameChain, ShadowForwardSkyMaskOutlineTextAxesAndAcesBloomGolden) {
  VertexColorMaterial shapes;
  VertexColorMaterial ground(VertexColorStyle::CHECKERBOARD);
  shape("ground", Prim::createPlaneData(12.0f), glm::vec3(0.0f), glm::vec4(1.0f), &ground);
  shape("cube", Prim::createCubeData(1.0f), {-1.0f, 0.5f, 0.0f}, {0.9f, 0.15f, 0.1f, 1.0f}, &shapes);
  Prim* sphere = shape("sphere", Prim::createSphereData(0.6f, 32, 20), {1.2f, 0.6f, 0.3f}, {0.2f, 0.5f, 0.95f, 1.0f},
                       &shapes);
  rasterizer->setSkybox(skyFaces(), UpAxis::Y);
  rasterizer->light.direction = glm::normalize(glm::vec3(-0.4f, 1.0f, 0.5f));
  rasterizer->light.intensity = 2.5f;  // lit faces pass the bloom threshold
  rasterizer->light.ambient = glm::vec3(0.15f);
  rasterizer->shadowDistance = 20.0f;
  rasterizer->logDebugAxes("/axes", glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 1.0f, 0.0f)), 0.8f, 3.0f, false);
  WorldTextDesc label;
  label.text = "cube";
  label.position = {-1.0f, 1.45f, 0.0f};
  label.pixel_size = 20.0f;
  label.depth_mode = TextDepthMode::OVERLAY;
  rasterizer->setWorldText("label", label);
  ScreenTextDesc title;
  title.text = "Halvex";
  title.position = {8.0f, 6.0f};
  title.pixel_size = 24.0f;
  rasterizer->setScreenText("title", title);

  const glm::vec3 eye(0.5f, 3.0f, 6.0f);
  look(eye, glm::vec3(0.0f, 0.5f, 0.0f));
  const Backend::TextureReadback scene = frame(true);
  ASSERT_NE(rasterizer->shadowTexture, nullptr);

  // The application's selection: the sphere under a ray from the eye.
  const RayPickResult pick = rasterizer->rayPick({eye, glm::normalize(glm::vec3(1.2f, 0.6f, 0.3f) - eye)});
  ASSERT_TRUE(pick.hit);
  ASSERT_EQ(pick.prim, sphere);
  auto mask = device().createFramebuffer(
      {kWidth, kHeight, false, false, 0, Backend::FramebufferColorFormat::RGBA8});
  rasterizer->renderSelectionMaskPass(pick, mask.get(), kWidth, kHeight);
  SelectionOutlineProcessor outline;
  outline.init(&device(), kWidth, kHeight);
  outline.renderOutlineCompositePass(target->resolvedTexture(), mask->getColorTexture());
  PostProcessor post;
  post.init(&device(), kWidth, kHeight);
  BloomConfig bloom;
  bloom.enabled = true;
  post.process(outline.getResult(), 2.2f, ToneMapMode::ACES_FITTED, 1.0f, bloom);

  auto view = device().createTextureView(post.getResult(), Backend::TextureViewDesc{});
  const Backend::TextureReadback image = device().readTexture(view.get());
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  ASSERT_EQ(image.width, uint32_t(kWidth));
  // The outline's ring is present: orange (1, 0.58, 0) comes out of ACES as
  // about (0.82, 0.70, 0.27), unlike anything else in the picture.
  size_t orange = 0;
  for (size_t p = 0; p < image.data.size(); p += 4) {
    orange += image.data[p] > 0.75f && image.data[p + 1] > 0.6f && image.data[p + 1] < 0.8f &&
              image.data[p + 2] < 0.35f;
  }
  EXPECT_GT(orange, 50u);
  EXPECT_EQ(scene.width, uint32_t(kWidth));
  const HX::Test::GoldenResult golden = HX::Test::compareWithGolden(HX::Test::toImage8(image), "frame_chain");
  EXPECT_TRUE(golden.passed) << golden.message;
}

}  // namespace
}  // namespace HX
