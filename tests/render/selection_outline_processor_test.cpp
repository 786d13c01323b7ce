// Selection outline on the OpenGL device: the composite equals a CPU outline
// of the mask pixel for pixel (for the mask the selection pass draws of one
// of two cubes and for hand-made masks), the radius rule, the blend weight,
// edge clamping, and the calls refused or ignored outside a usable state.

#include "render/selection_outline_processor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "selection_scene_fixture.h"

namespace HX::Test {
namespace {

using Backend::TextureReadback;

// What the outline writes for scene `scene` and mask `mask` (both read back,
// of one size): the colour blended in outside the mask wherever the square
// window of radius r holds a mask pixel, window samples clamped to the edge.
std::vector<float> cpuOutline(const TextureReadback& scene, const TextureReadback& mask, int r,
                              const std::array<float, 4>& color) {
  const int w = static_cast<int>(mask.width), h = static_cast<int>(mask.height);
  const auto maskAt = [&](int x, int y) { return mask.data[(static_cast<size_t>(y) * w + x) * 4] >= 0.5f; };
  std::vector<float> out(scene.data);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (maskAt(x, y)) continue;
      bool near = false;
      for (int j = -r; j <= r && !near; ++j) {
        for (int i = -r; i <= r && !near; ++i) near = maskAt(std::clamp(x + i, 0, w - 1), std::clamp(y + j, 0, h - 1));
      }
      if (!near) continue;
      float* p = out.data() + (static_cast<size_t>(y) * w + x) * 4;
      for (int c = 0; c < 3; ++c) p[c] = halfRounded(p[c] + (color[c] - p[c]) * color[3]);
    }
  }
  return out;
}

// Pixels whose channels differ by more than a half-float step at 1.
int mismatches(const std::vector<float>& a, const std::vector<float>& b) {
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += std::abs(a[i] - b[i]) > 1e-3f;
  return n;
}

class OutlineTest : public SelectionScene {
 public:
  void SetUp() override {
    SelectionScene::SetUp();
    outline = std::make_unique<SelectionOutlineProcessor>();
  }
  void TearDown() override {
    outline.reset();
    SelectionScene::TearDown();
  }

  // A smooth RGBA16F scene of w × h, different per channel.
  std::unique_ptr<Backend::Texture> sceneOf(int w, int h) {
    std::vector<float> rgba;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) rgba.insert(rgba.end(), {x / float(w), y / float(h), 0.25f, 1.0f});
    }
    return halfTexture(w, h, rgba);
  }

  // An RGBA8 mask of w × h, white at `pixels`.
  std::unique_ptr<Backend::Texture> maskOf(int w, int h, const std::vector<std::array<int, 2>>& pixels) {
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    for (const auto& [x, y] : pixels) std::fill_n(rgba.begin() + (static_cast<size_t>(y) * w + x) * 4, 3, 255);
    return makeTexture(w, h, Backend::TextureFormat::RGBA8_UNORM, 1, rgba.data());
  }

  // Pixels the outline changed against the scene (beyond the filtering's
  // sub-texel noise).
  int tinted(Backend::Texture* scene) {
    const auto before = read(scene).data, after = read(outline->getResult()).data;
    int n = 0;
    for (size_t i = 0; i < before.size(); i += 4) {
      n += std::abs(before[i] - after[i]) > 1e-3f || std::abs(before[i + 1] - after[i + 1]) > 1e-3f;
    }
    return n;
  }

  std::unique_ptr<SelectionOutlineProcessor> outline;
};

TEST_F(OutlineTest, PickedCubesOutlineMatchesTheCpuOutlineOfItsMask) {
  const RayPickResult pick = rasterizer->rayPick({glm::vec3(1.5f, 0, 6), glm::vec3(0, 0, -1)});
  ASSERT_TRUE(pick.hit);
  drawMask(rasterizer->renderable(pick.handle), pick.instance_index, mask.get());
  auto scene = sceneOf(kSize, kSize);
  outline->init(device_.get(), kSize, kSize);
  EXPECT_TRUE(outline->enabled);
  EXPECT_EQ(outline->color, (std::array<float, 4>{1.0f, 0.58f, 0.0f, 1.0f}));
  EXPECT_EQ(outline->radius, 2.0f);
  outline->renderOutlineCompositePass(scene.get(), mask->getColorTexture());

  const auto maskImage = read(mask->getColorTexture());
  const auto result = read(outline->getResult());
  EXPECT_EQ(result.format, Backend::TextureFormat::RGBA16_FLOAT);
  EXPECT_EQ(mismatches(result.data, cpuOutline(read(scene.get()), maskImage, 2, outline->color)), 0);
  EXPECT_GT(tinted(scene.get()), 30);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

struct RadiusCase {
  float radius;
  int window;  // the r the shader uses
};

class OutlineRadius : public OutlineTest, public ::testing::WithParamInterface<RadiusCase> {};

// One mask pixel tints the (2r + 1)² square around it but itself.
TEST_P(OutlineRadius, SquareWindowOfTheClampedCeiling) {
  auto scene = sceneOf(40, 40);
  auto dot = maskOf(40, 40, {{20, 19}});
  outline->init(device_.get(), 40, 40);
  outline->radius = GetParam().radius;
  outline->renderOutlineCompositePass(scene.get(), dot.get());
  const int r = GetParam().window;
  EXPECT_EQ(tinted(scene.get()), (2 * r + 1) * (2 * r + 1) - 1);
  EXPECT_EQ(
      mismatches(read(outline->getResult()).data, cpuOutline(read(scene.get()), read(dot.get()), r, outline->color)),
      0);
}

INSTANTIATE_TEST_SUITE_P(Radii, OutlineRadius,
                         ::testing::Values(RadiusCase{0.3f, 1}, RadiusCase{0.0f, 1}, RadiusCase{-4.0f, 1},
                                           RadiusCase{2.0f, 2}, RadiusCase{2.5f, 3}, RadiusCase{20.0f, 8}));

TEST_F(OutlineTest, ColourAlphaIsTheBlendWeightAndTheBorderClamps) {
  auto scene = sceneOf(24, 24);
  auto corner = maskOf(24, 24, {{0, 0}});
  outline->init(device_.get(), 24, 24);
  outline->color = {1.0f, 1.0f, 1.0f, 0.5f};
  outline->renderOutlineCompositePass(scene.get(), corner.get());
  const auto result = read(outline->getResult());
  const auto sceneImage = read(scene.get());
  // Halfway to white next to the mask pixel; the far corner is not wrapped to.
  EXPECT_NEAR(texel(result, 1, 1)[0], 0.5f + 0.5f * texel(sceneImage, 1, 1)[0], 1e-3f);
  EXPECT_NEAR(texel(result, 23, 23)[0], texel(sceneImage, 23, 23)[0], 1e-3f);
  EXPECT_NEAR(texel(result, 0, 0)[2], texel(sceneImage, 0, 0)[2], 1e-3f);  // inside keeps the scene
  EXPECT_EQ(tinted(scene.get()), 8);  // a 3 × 3 window cut by two edges, minus the pixel

  outline->color[3] = 0.0f;
  outline->renderOutlineCompositePass(scene.get(), corner.get());
  EXPECT_EQ(tinted(scene.get()), 0);
}

TEST_F(OutlineTest, EmptySizesAndMissingInputsDrawNothing) {
  auto scene = sceneOf(16, 16);
  auto dot = maskOf(16, 16, {{8, 8}});
  EXPECT_EQ(outline->getOutputFramebuffer(), nullptr);
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { outline->getResult(); }, [&] { outline->resize(4, 4); }, [&] { outline->blitToScreen(4, 4); }}) {
    EXPECT_EQ(messageOf<std::logic_error>(call), "SelectionOutlineProcessor is not initialized");
  }
  outline->init(device_.get(), 16, 16);
  outline->renderOutlineCompositePass(scene.get(), dot.get());
  const auto first = read(outline->getResult()).data;
  outline->renderOutlineCompositePass(nullptr, dot.get());
  outline->resize(0, 0);
  outline->renderOutlineCompositePass(scene.get(), nullptr);
  outline->renderOutlineCompositePass(scene.get(), dot.get());
  EXPECT_EQ(read(outline->getResult()).data, first);
  // A later positive size works again without init, on the new textures.
  outline->resize(16, 16);
  auto other = maskOf(16, 16, {{2, 2}});
  outline->renderOutlineCompositePass(scene.get(), other.get());
  EXPECT_NEAR(texel(read(outline->getResult()), 3, 3)[0], 1.0f, 1e-3f);
  EXPECT_NEAR(texel(read(outline->getResult()), 9, 9)[2], texel(read(scene.get()), 9, 9)[2], 1e-3f);
}

TEST_F(OutlineTest, SourcesOfAnotherFormatAreRefusedByTheDevice) {
  auto dot = maskOf(8, 8, {{4, 4}});
  auto unormScene = maskOf(8, 8, {});
  outline->init(device_.get(), 8, 8);
  EXPECT_ANY_THROW(outline->renderOutlineCompositePass(unormScene.get(), dot.get()));
}

}  // namespace
}  // namespace HX::Test
