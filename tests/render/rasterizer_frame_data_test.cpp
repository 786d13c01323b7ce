// The rasteriser's per-frame blocks read back from the GPU buffers: camera
// matrices, lights in view space with premultiplied colours, the light
// limits, clamped ranges, ordered cone cosines, fallback directions and the
// zeroed unused entries.

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "rasterizer_fixture.h"

namespace HX {
namespace {

using Test::readFloats;
using Test::vec4At;

// Sets lights on the rasteriser, calls updateFrameData with a fixed view and projection, then
// reads the buffers back and compares them at fixed byte offsets. The light block consists of
// 16-byte entries: the directional light from 0, point positions from 48 and colours from 112,
// spot positions from 176, directions from 208 and colours from 240, and the counts at 272. The
// counts are integers in a buffer read as floats, so ivec4At copies their bits instead of
// converting them.
glm::ivec4 ivec4At(const std::vector<float>& floats, size_t byteOffset) {
  glm::ivec4 v;
  std::memcpy(&v, floats.data() + byteOffset / sizeof(float), sizeof(v));
  return v;
}

void expectNear(const glm::vec4& actual, const glm::vec4& expected) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(actual[i], expected[i], 1e-5f) << "component " << i;
}

class RasterizerFrameData : public Test::RasterizerTest {
 public:

  // The camera is both moved and turned, so a position or direction left in world space would not
  // match the expected view-space value.
  const glm::mat4 view = glm::lookAt(glm::vec3(3, 2, 5), glm::vec3(0, 0.5f, 0), glm::vec3(0, 1, 0));
  const glm::mat4 projection = glm::perspective(0.8f, 4.0f / 3.0f, 0.1f, 50.0f);
};

TEST_F(RasterizerFrameData, BlocksHaveTheirSizesAndStartZeroed) {
  EXPECT_EQ(rasterizer->cameraUniformBuffer()->getSize(), 128u);
  EXPECT_EQ(rasterizer->lightUniformBuffer()->getSize(), 288u);
  EXPECT_EQ(rasterizer->shadowUniformBuffer()->getSize(), 336u);
  for (float f : readFloats(rasterizer->lightUniformBuffer())) EXPECT_EQ(f, 0.0f);
}

TEST_F(RasterizerFrameData, CameraBlockHoldsViewThenProjection) {
  rasterizer->updateFrameData(view, projection);
  const std::vector<float> camera = readFloats(rasterizer->cameraUniformBuffer());
  // Compared bit for bit: the matrices must arrive as glm stores them, without a transpose. Float
  // 16 is byte 64, where the second matrix starts.
  EXPECT_EQ(std::memcmp(camera.data(), &view, 64), 0);
  EXPECT_EQ(std::memcmp(camera.data() + 16, &projection, 64), 0);
}

// Registers one light more than each limit, five points and three spots, so the surplus must be
// dropped without spilling into the next array.
TEST_F(RasterizerFrameData, LightBlockKeepsTheFirstFourPointAndTwoSpotLights) {
  rasterizer->light.color = glm::vec3(1.0f, 0.5f, 0.25f);
  rasterizer->light.intensity = 3.0f;
  for (int i = 0; i < 5; ++i) {
    Scene::PointLight p;
    p.position = glm::vec3(i, 1.0f, -i);
    p.color = glm::vec3(0.5f, 1.0f, 0.0f);
    p.intensity = 2.0f;
    // Point 1 has range 0 and must read back as the minimum 1e-4; point 2 keeps its 4 + 2 = 6.
    p.range = i == 1 ? 0.0f : 4.0f + i;
    rasterizer->pointLights.push_back(p);
  }
  for (int i = 0; i < 3; ++i) {
    Scene::SpotLight s;
    s.position = glm::vec3(1.0f, i, 2.0f);
    // Spot 0 has a direction of length 2, which must come back as a unit vector. Spot 1 has none
    // and must come back as (0, 0, -1) turned into view space.
    s.direction = i == 1 ? glm::vec3(0.0f) : glm::vec3(0.0f, -2.0f, 0.0f);
    s.innerConeAngle = i == 0 ? 0.6f : 0.2f;  // spot 0 swaps its cones
    s.outerConeAngle = i == 0 ? 0.3f : 0.5f;
    s.intensity = 0.5f;
    rasterizer->spotLights.push_back(s);
  }
  rasterizer->updateFrameData(view, projection);
  const std::vector<float> block = readFloats(rasterizer->lightUniformBuffer());
  // The 3x3 part drops the camera's translation, which must not affect directions.
  const glm::mat3 rotation(view);

  expectNear(vec4At(block, 0), glm::vec4(glm::normalize(rotation * Scene::kDefaultDirectionalLightDirection), 0));
  expectNear(vec4At(block, 16), glm::vec4(3.0f, 1.5f, 0.75f, 1.0f));
  expectNear(vec4At(block, 32), glm::vec4(0.15f, 0.15f, 0.15f, 0.0f));
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const glm::vec3 p = glm::vec3(view * glm::vec4(i, 1.0f, -i, 1.0f));
    expectNear(vec4At(block, 48 + 16 * i), glm::vec4(p, i == 1 ? 1e-4f : 4.0f + i));
    expectNear(vec4At(block, 112 + 16 * i), glm::vec4(1.0f, 2.0f, 0.0f, 1.0f));
  }
  // The smaller angle's cosine goes with the direction and the larger one's with the colour,
  // whichever field they were set in: 0.6 and 0.3 give cos(0.3) here and cos(0.6) below.
  expectNear(vec4At(block, 208), glm::vec4(rotation * glm::vec3(0, -1, 0), std::cos(0.3f)));
  expectNear(vec4At(block, 240), glm::vec4(0.5f, 0.5f, 0.5f, std::cos(0.6f)));
  expectNear(vec4At(block, 176 + 16), glm::vec4(glm::vec3(view * glm::vec4(1, 1, 2, 1)), 10.0f));
  expectNear(vec4At(block, 208 + 16), glm::vec4(rotation * glm::vec3(0, 0, -1), std::cos(0.2f)));
  expectNear(vec4At(block, 240 + 16), glm::vec4(0.5f, 0.5f, 0.5f, std::cos(0.5f)));
  EXPECT_EQ(ivec4At(block, 272), glm::ivec4(4, 2, 0, 0));
}

TEST_F(RasterizerFrameData, FewerLightsLeaveTheRestZeroAndStaleEntriesAreCleared) {
  rasterizer->pointLights.resize(3);
  rasterizer->spotLights.resize(2);
  rasterizer->updateFrameData(view, projection);
  rasterizer->pointLights.resize(1);
  rasterizer->spotLights.clear();
  rasterizer->updateFrameData(view, projection);
  const std::vector<float> block = readFloats(rasterizer->lightUniformBuffer());
  // Point slots 1 to 3 (48 + 16 * 1 = 64 up to 96, colours 128 to 160) and both spot slots. The
  // first update filled some of them, so zeros here show that the second one cleared them.
  for (size_t offset : {64u, 80u, 96u, 128u, 144u, 160u, 176u, 192u, 208u, 224u, 240u, 256u}) {
    EXPECT_EQ(vec4At(block, offset), glm::vec4(0.0f)) << "offset " << offset;
  }
  EXPECT_EQ(ivec4At(block, 272), glm::ivec4(1, 0, 0, 0));
}

// Unusable light directions draw as the default direction; the setting stays.
class RasterizerLightDirection : public RasterizerFrameData, public ::testing::WithParamInterface<glm::vec3> {};

TEST_P(RasterizerLightDirection, FallsBackToTheDefaultAtUse) {
  rasterizer->light.direction = GetParam();
  rasterizer->updateFrameData(view, projection);
  const glm::vec4 d = vec4At(readFloats(rasterizer->lightUniformBuffer()), 0);
  expectNear(d, glm::vec4(glm::normalize(glm::mat3(view) * Scene::kDefaultDirectionalLightDirection), 0.0f));
  const glm::vec3 stored = rasterizer->light.direction;
  const glm::vec3 given = GetParam();
  // Compares bytes because NaN is unequal to itself.
  EXPECT_EQ(std::memcmp(&stored, &given, sizeof(stored)), 0);
}

// The first two are too short to normalise reliably. NaN makes ordinary comparisons false, and
// normalising an infinite vector gives NaN, so a length threshold alone would miss such inputs.
INSTANTIATE_TEST_SUITE_P(Directions, RasterizerLightDirection,
                         ::testing::Values(glm::vec3(0.0f), glm::vec3(1e-7f, 0.0f, 0.0f),
                                           glm::vec3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f),
                                           glm::vec3(std::numeric_limits<float>::infinity(), 0.0f, 0.0f)));

}  // namespace
}  // namespace HX
