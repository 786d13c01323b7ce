// The rasteriser's shadow block in both modes, read back from the GPU, the
// limits applied where the settings are used, cascade splits and the fitted,
// texel-snapped light matrices.

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include "rasterizer_fixture.h"

namespace HX {
namespace {

using Test::readFloats;
using Test::vec4At;

// The block is read back as floats while the tests give byte offsets, so the offset is divided by
// 4: byte 64 becomes float 16, the start of the second matrix. Sixteen floats must follow it, in
// the column-major order glm uses.
glm::mat4 mat4At(const std::vector<float>& f, size_t byteOffset) {
  return glm::make_mat4(f.data() + byteOffset / sizeof(float));
}

// One NaN or infinite element is enough to fail the whole matrix.
bool finite(const glm::mat4& m) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      if (!std::isfinite(m[c][r])) return false;
  return true;
}

class RasterizerShadow : public Test::RasterizerTest {
 public:
  // Each call reads the buffer again, so a copy taken before an update is stale and tests call
  // this anew after every change.
  std::vector<float> block() { return readFloats(rasterizer->shadowUniformBuffer()); }

  // Looks at the origin from about 7.8 units away, which the light matrix tests rely on to have
  // the origin inside the slice they fit.
  Camera camera{glm::vec3(4, 3, 6), glm::vec3(0, 0, 0), UpAxis::Y};
};

// Pins the byte layout too: four matrices from 0, splits at 256, extents at 272, map sizes at 288,
// the light direction with a scalar in w at 304, and sample count, cascade count and cascade flag
// at 320.
TEST_F(RasterizerShadow, BlockStartsInTheShadowsOffState) {
  const std::vector<float> b = block();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mat4At(b, 64 * i), glm::mat4(1.0f)) << i;
  EXPECT_EQ(vec4At(b, 256), glm::vec4(0.0f));
  EXPECT_EQ(vec4At(b, 272), glm::vec4(0.0f));
  EXPECT_EQ(vec4At(b, 288), glm::vec4(4096.0f));
  EXPECT_EQ(vec4At(b, 304), glm::vec4(Scene::kDefaultDirectionalLightDirection, 3.0f));
  EXPECT_EQ(vec4At(b, 320), glm::vec4(16, 0, 0, 0));
}

TEST_F(RasterizerShadow, SetShadowMapPublishesTheSingleMap) {
  // A small colour texture is enough here because nothing is drawn; only the published block is
  // checked.
  auto depth = makeTexture(8, 8, Backend::TextureFormat::RGBA8_UNORM);
  const glm::mat4 m = glm::ortho(-2.0f, 2.0f, -2.0f, 2.0f, 0.5f, 9.0f);
  rasterizer->setShadowMap(depth.get(), m, 1.5f, 12.0f);
  std::vector<float> b = block();
  EXPECT_EQ(mat4At(b, 0), m);
  EXPECT_EQ(mat4At(b, 64), glm::mat4(1.0f));
  EXPECT_EQ(vec4At(b, 272), glm::vec4(12, 0, 0, 0));
  EXPECT_EQ(vec4At(b, 304).w, 1.5f);
  EXPECT_EQ(rasterizer->shadowExtent, 12.0f);
  // A null map clears the extent again, which returns that entry to its off state.
  rasterizer->setShadowMap(nullptr, m, 1.5f, 12.0f);
  EXPECT_EQ(vec4At(block(), 272), glm::vec4(0.0f));
}

TEST_F(RasterizerShadow, CascadedBlockClampsCountAndSamplesWhereUsed) {
  auto depth = makeTexture(8, 8, Backend::TextureFormat::RGBA8_UNORM);
  rasterizer->useCascades = true;
  rasterizer->shadowTexture = depth.get();
  // Both settings are out of range on purpose: 7 cascades must reach the block as 4, and 40
  // samples as 16.
  rasterizer->cascadeCount = 7;
  rasterizer->pcfSamples = 40;
  rasterizer->cascadeSplits = rasterizer->computeCascadeSplits(camera);
  // Distinct diagonals, 2 to 5, make a swapped or repeated matrix show up.
  for (int i = 0; i < 4; ++i) rasterizer->cascadeMatrices[i] = glm::mat4(float(i + 2));
  rasterizer->cascadeExtents = glm::vec4(1, 2, 3, 4);
  rasterizer->updateShadowUBO(5.0f);
  std::vector<float> b = block();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(mat4At(b, 64 * i), glm::mat4(float(i + 2))) << i;
  EXPECT_EQ(vec4At(b, 256), rasterizer->cascadeSplits);
  EXPECT_EQ(vec4At(b, 272), glm::vec4(1, 2, 3, 4));
  EXPECT_EQ(vec4At(b, 288), glm::vec4(4096, 2048, 1024, 1024));
  EXPECT_EQ(vec4At(b, 320), glm::vec4(16, 4, 1, 0));
  EXPECT_EQ(rasterizer->cascadeCount, 7);  // kept as written

  rasterizer->cascadeCount = 3;
  // The lower limit: 0 samples are published as 1, while a count of 3 is in range and passes
  // unchanged.
  rasterizer->pcfSamples = 0;
  rasterizer->updateShadowUBO(5.0f);
  EXPECT_EQ(vec4At(block(), 320), glm::vec4(1, 3, 1, 0));
  // useCascades is still true here, so the zero distance alone must bring the cascade count and
  // flag back to 0.
  rasterizer->shadowDistance = 0.0f;  // off: the single-map layout
  rasterizer->updateShadowUBO(0.0f);
  EXPECT_EQ(vec4At(block(), 320), glm::vec4(1, 0, 0, 0));
}

// Entries of expected past the cascade count are 0.
struct SplitCase {
  const char* name;
  float lambda;
  float nearPlane, farPlane, shadowDistance;
  int count;
  glm::vec4 expected;
};

class RasterizerSplits : public RasterizerShadow, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RasterizerSplits, FollowTheBlendOfUniformAndLogarithmic) {
  const SplitCase& c = GetParam();
  camera.setNearPlane(c.nearPlane);
  camera.setFarPlane(c.farPlane);
  rasterizer->cascadeLambda = c.lambda;
  rasterizer->cascadeCount = c.count;
  rasterizer->shadowDistance = c.shadowDistance;
  const glm::vec4 s = rasterizer->computeCascadeSplits(camera);
  // The tolerance grows with the expected value but stays at 1e-4 for the unused zero entries.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[i], c.expected[i], 1e-4f * (1.0f + c.expected[i])) << i;
}

// The range ends at the nearer of far plane and shadow distance. Uniform steps from 1 to 21 are 5
// each: 6, 11, 16, 21. Logarithmic steps from 1 to 16 multiply by 16^(1/4) = 2: 2, 4, 8, 16. A
// near plane of 0 would break the ratio, so 0.001 replaces it: 0.001 * sqrt(10 / 0.001) = 0.1,
// then 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, RasterizerSplits,
    ::testing::Values(SplitCase{"Uniform", 0.0f, 1.0f, 100.0f, 21.0f, 4, {6, 11, 16, 21}},
                      SplitCase{"Logarithmic", 1.0f, 1.0f, 100.0f, 16.0f, 4, {2, 4, 8, 16}},
                      SplitCase{"NearZeroUsesAMillimetre", 1.0f, 0.0f, 100.0f, 10.0f, 2, {0.1f, 10, 0, 0}},
                      SplitCase{"LambdaAboveOneIsLogarithmic", 3.0f, 1.0f, 100.0f, 16.0f, 4, {2, 4, 8, 16}},
                      SplitCase{"CountAboveFourFillsFour", 0.0f, 1.0f, 100.0f, 21.0f, 9, {6, 11, 16, 21}}),
    [](const auto& info) { return std::string(info.param.name); });

// The far plane at 12 is nearer than the shadow distance of 40, so it ends the range. Index 2 is
// the last split of the default three cascades.
TEST_F(RasterizerShadow, LastSplitEqualsTheFarPlane) {
  camera.setNearPlane(0.5f);
  camera.setFarPlane(12.0f);
  rasterizer->shadowDistance = 40.0f;
  EXPECT_FLOAT_EQ(rasterizer->computeCascadeSplits(camera)[2], 12.0f);
}

struct UpCase {
  const char* name;
  glm::vec3 direction;
  UpAxis up;
};

// The cases cover directions on or close to the up axis, a zero vector that cannot be normalised,
// and a slanted one as the ordinary case.
class RasterizerLightUp : public RasterizerShadow, public ::testing::WithParamInterface<UpCase> {};

// A light along the up axis needs another up vector, or the look-at is NaN.
TEST_P(RasterizerLightUp, MatrixStaysFiniteAndMapsTheCameraIntoClipSpace) {
  rasterizer->light.direction = GetParam().direction;
  const glm::mat4 m = rasterizer->computeLightSpaceMatrix(camera, GetParam().up, 0.1f, 10.0f);
  ASSERT_TRUE(finite(m));
  // The camera's target, the origin, lies in the 0.1 to 10 slice, so a fit that covers the slice
  // must map it within -1 to 1 on each axis.
  const glm::vec4 target = m * glm::vec4(0, 0, 0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_LE(std::abs(target[i]), 1.0f) << i;
  EXPECT_GT(rasterizer->shadowExtent, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, RasterizerLightUp,
                         ::testing::Values(UpCase{"StraightDownY", {0, 1, 0}, UpAxis::Y},
                                           UpCase{"NearlyY", {0.1f, 0.995f, 0}, UpAxis::Y},
                                           UpCase{"StraightDownZ", {0, 0, 1}, UpAxis::Z},
                                           UpCase{"ZeroDirection", {0, 0, 0}, UpAxis::Y},
                                           UpCase{"Slanted", {0.2f, 0.5f, 1.0f}, UpAxis::X}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RasterizerShadow, LooseFitIsASquareAroundTheSlice) {
  rasterizer->tightShadowFit = false;
  const glm::mat4 m = rasterizer->computeLightSpaceMatrix(camera, UpAxis::Y, 1.0f, 9.0f);
  const float h = rasterizer->shadowExtent;
  // glm indexes column first, so these terms form the matrix's first row. The view rotation keeps
  // lengths, which leaves the orthographic scale 1/h as the row's length whatever the light
  // direction. The same h in the second row makes the fit square, with shadowExtent as its half
  // width.
  EXPECT_NEAR(m[0][0] * m[0][0] + m[1][0] * m[1][0] + m[2][0] * m[2][0], 1.0f / (h * h), 1e-5f);
  EXPECT_NEAR(m[0][1] * m[0][1] + m[1][1] * m[1][1] + m[2][1] * m[2][1], 1.0f / (h * h), 1e-5f);
  EXPECT_GT(h, 2.0f);
}

// The world origin sits on whole texels of each cascade's own map, before and
// after a move smaller than a texel.
TEST_F(RasterizerShadow, EachCascadeSnapsOnItsOwnGrid) {
  // All four entries are used below; with fewer cascades the unused splits would be 0 and give the
  // last slice no valid end.
  rasterizer->cascadeCount = 4;
  const glm::vec4 splits = rasterizer->computeCascadeSplits(camera);
  for (const glm::vec3 eye : {glm::vec3(4, 3, 6), glm::vec3(4.0004f, 3.0002f, 6.0001f)}) {
    Camera moved(eye, glm::vec3(0, 0, 0), UpAxis::Y);
    // Slices are chained: the first starts at the near plane and each later one where the one
    // before it ended.
    float previous = moved.getNearPlane();
    for (int i = 0; i < 4; ++i) {
      const glm::mat4 m =
          rasterizer->computeLightSpaceMatrix(moved, UpAxis::Y, previous, splits[i], rasterizer->cascadeSizes[i]);
      previous = splits[i];
      // Clip space is 2 wide across the map, so half the map size converts to texels: at 4096, a
      // clip x of 0.25 is texel 512 from the centre. Using another cascade's size would check the
      // wrong grid.
      const glm::vec2 texel = glm::vec2(m * glm::vec4(0, 0, 0, 1)) * (rasterizer->cascadeSizes[i] * 0.5f);
      EXPECT_NEAR(texel.x, std::round(texel.x), 2e-3f) << "cascade " << i;
      EXPECT_NEAR(texel.y, std::round(texel.y), 2e-3f) << "cascade " << i;
    }
  }
}

}  // namespace
}  // namespace HX
