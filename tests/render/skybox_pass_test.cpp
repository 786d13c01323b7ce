// The skybox pass as the rasteriser records it: nothing before a texture,
// six single-colour faces seen in their directions (Z-up turns +Y to world
// +Z), geometry in front of the sky, a cross image giving the same picture,
// and a sky that cannot be read keeping the previous one.

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "golden_image.h"
#include "rasterizer_fixture.h"

namespace HX {
namespace {

using Scene::Prim;

// +X, -X, +Y, -Y, +Z, -Z.
constexpr std::array<std::array<uint8_t, 3>, 6> kFaceColors{
    {{255, 0, 0}, {0, 255, 255}, {0, 255, 0}, {255, 0, 255}, {0, 0, 255}, {255, 255, 0}}};
constexpr int kFace = 8;

class SkyboxPassTest : public HX::Test::SceneRasterizerTest {
 public:
  explicit SkyboxPassTest(int width = 64, int height = 64) : SceneRasterizerTest(width, height) {}
  void SetUp() override {
    SceneRasterizerTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("hx_skybox_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (size_t f = 0; f < 6; ++f) faces.push_back(write("face" + std::to_string(f), kFace, kFace, [&](int, int) {
      return kFaceColors[f];
    }));
    // Horizontal cross: cells (column, row) of +X, -X, +Y, -Y, +Z, -Z.
    const int cells[6][2] = {{2, 1}, {0, 1}, {1, 0}, {1, 2}, {1, 1}, {3, 1}};
    cross = write("cross", 4 * kFace, 3 * kFace, [&](int x, int y) {
      for (size_t f = 0; f < 6; ++f) {
        if (x / kFace == cells[f][0] && y / kFace == cells[f][1]) return kFaceColors[f];
      }
      return std::array<uint8_t, 3>{0, 0, 0};
    });
    camera.projMatrix = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 50.0f);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    SceneRasterizerTest::TearDown();
  }
  template <typename Color>
  std::string write(const std::string& name, int w, int h, Color color) {
    HX::Test::Image8 image{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const auto c = color(x, y);
        std::copy(c.begin(), c.end(), image.rgba.begin() + (size_t(y) * w + x) * 4);
      }
    }
    const std::string path = (dir / (name + ".png")).string();
    EXPECT_TRUE(HX::Test::writePng(path, image));
    return path;
  }
  void lookAlong(glm::vec3 direction, glm::vec3 up) {
    camera.viewMatrix = glm::lookAt(glm::vec3(0.0f), direction, up);
  }
  static glm::vec3 rgb(const std::array<uint8_t, 3>& c) { return glm::vec3(c[0], c[1], c[2]) / 255.0f; }
  static void expectColor(glm::vec4 pixel, glm::vec3 expected) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(pixel[c], expected[c], 0.01f) << c;
  }

  std::filesystem::path dir;
  std::vector<std::string> faces;
  std::string cross;
};

TEST_F(SkyboxPassTest, NothingIsDrawnBeforeATexture) {
  lookAlong({1, 0, 0}, {0, 1, 0});
  EXPECT_FALSE(rasterizer->skyboxPass().hasTexture());
  expectColor(at(frame(), {32, 32}), {0.2f, 0.3f, 0.3f});
  SkyboxPass unbound;
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.setTexture(faces, UpAxis::Y); }),
            "SkyboxPass must be initialized before setting the texture");
  unbound.setDevice(&device());
  EXPECT_EQ(HX::Test::messageOf<std::invalid_argument>(
                [&] { unbound.initializeResources(nullptr, rasterizer->shaderLibrary()); }),
            "SkyboxPass requires a frame layout");
}

struct SkyCase {
  const char* name;
  UpAxis up;
  glm::vec3 along, cameraUp;
  size_t face;  // the face expected at the centre
};

class SkyboxDirections : public SkyboxPassTest, public ::testing::WithParamInterface<SkyCase> {};

// Every pixel shows sky (none of the clear colour), the centre the face the
// camera looks at, and a cross of the same faces gives the same picture.
TEST_P(SkyboxDirections, CentreShowsTheFaceLookedAt) {
  const SkyCase& c = GetParam();
  rasterizer->setSkybox(faces, c.up);
  EXPECT_EQ(HX::Test::readFloats(rasterizer->skyboxPass().params())[0], c.up == UpAxis::Z ? 1.0f : 0.0f);
  lookAlong(c.along, c.cameraUp);
  const Backend::TextureReadback fromFaces = frame();
  expectColor(at(fromFaces, {32, 32}), rgb(kFaceColors[c.face]));
  for (size_t p = 0; p < fromFaces.data.size(); p += 4) {
    const glm::vec3 v(fromFaces.data[p], fromFaces.data[p + 1], fromFaces.data[p + 2]);
    ASSERT_GT(glm::length(v - glm::vec3(0.2f, 0.3f, 0.3f)), 0.05f) << "clear colour at pixel " << p / 4;
  }
  rasterizer->setSkybox(cross, c.up);
  EXPECT_EQ(frame().data, fromFaces.data);
}

INSTANTIATE_TEST_SUITE_P(Cases, SkyboxDirections,
                         ::testing::Values(SkyCase{"AlongPlusX", UpAxis::Y, {1, 0, 0}, {0, 1, 0}, 0},
                                           SkyCase{"AlongMinusY", UpAxis::Y, {0, -1, 0}, {0, 0, 1}, 3},
                                           SkyCase{"AlongPlusZ", UpAxis::Y, {0, 0, 1}, {0, 1, 0}, 4},
                                           SkyCase{"ZUpAlongPlusZShowsPlusY", UpAxis::Z, {0, 0, 1}, {0, 1, 0}, 2},
                                           SkyCase{"ZUpAlongPlusXShowsPlusX", UpAxis::Z, {1, 0, 0}, {0, 0, 1}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SkyboxPassTest, GeometryHidesTheSky) {
  rasterizer->setSkybox(faces, UpAxis::Y);
  VertexColorMaterial material;
  shape("wall", Prim::createCubeData(1.0f), {3.0f, 0.0f, 0.0f}, glm::vec4(1.0f), &material);
  lookAlong({1, 0, 0}, {0, 1, 0});
  const glm::vec4 centre = at(frame(), {32, 32});
  EXPECT_GT(centre.g, 0.1f);  // white, lit: not the red +X face
}

// A second sky replaces texture, view and group; a sky that cannot be read
// throws and the previous one stays.
TEST_F(SkyboxPassTest, NewSkyReplacesTheTextureAndABadOneKeepsIt) {
  SkyboxPass& pass = rasterizer->skyboxPass();
  rasterizer->setSkybox(faces, UpAxis::Y);
  Backend::Texture* first = pass.cubeTexture();
  Backend::BindGroup* params = pass.paramsBindGroup();
  Backend::GraphicsPipeline* pipeline = pass.pipeline();
  rasterizer->setSkybox(cross, UpAxis::Y);
  EXPECT_NE(pass.cubeTexture(), first);
  EXPECT_EQ(pass.paramsBindGroup(), params);
  EXPECT_EQ(pass.pipeline(), pipeline);
  Backend::Texture* second = pass.cubeTexture();
  Backend::BindGroup* group = pass.textureBindGroup();
  const std::string missing = (dir / "missing.png").string();
  {
    HX::Test::StreamCapture err(std::cerr);  // the device's own line
    EXPECT_EQ(HX::Test::messageOf<std::runtime_error>([&] { rasterizer->setSkybox(missing, UpAxis::Z); }),
              "SkyboxPass could not load the sky image(s): " + missing);
  }
  EXPECT_EQ(pass.cubeTexture(), second);
  EXPECT_EQ(pass.textureBindGroup(), group);
  EXPECT_EQ(HX::Test::readFloats(pass.params())[0], 0.0f);
}

// Spheres of the three models on the checker ground with shadows under the sky.
class PassesGolden : public SkyboxPassTest {
 public:
  PassesGolden() : SkyboxPassTest(320, 180) {}
};

TEST_F(PassesGolden, SpheresOnTheCheckerGroundWithShadowAndSky) {
  rasterizer->setSkybox(faces, UpAxis::Y);
  look({0.0f, 2.5f, 6.0f}, {0.0f, 0.5f, 0.0f});
  VertexColorMaterial ground(VertexColorStyle::CHECKERBOARD), plain;
  PhongMaterial phong;
  phong.setDiffuse({0.9f, 0.2f, 0.2f})->setSpecular(glm::vec3(0.8f))->setShininess(48.0f);
  PBRMaterial gold;
  gold.setBaseColor({1.0f, 0.78f, 0.34f, 1.0f})->setMetallic(1.0f)->setRoughness(0.3f);
  shape("ground", Prim::createPlaneData(12.0f), glm::vec3(0.0f), glm::vec4(1.0f), &ground);
  const Scene::MeshData sphere = Prim::createSphereData(0.6f, 32, 24);
  shape("phong", sphere, {-1.6f, 0.6f, 0.0f}, glm::vec4(1.0f), &phong);
  shape("pbr", sphere, {0.0f, 0.6f, 0.0f}, glm::vec4(1.0f), &gold);
  shape("vertex", sphere, {1.6f, 0.6f, 0.0f}, {0.2f, 0.4f, 1.0f, 1.0f}, &plain);
  rasterizer->shadowDistance = 20.0f;
  rasterizer->light.direction = glm::normalize(glm::vec3(-0.8f, 1.0f, 0.9f));  // shadows fall into view
  const HX::Test::GoldenResult golden =
      HX::Test::compareWithGolden(HX::Test::toImage8(frame(true)), "passes_spheres_checker_sky");
  EXPECT_TRUE(golden.passed) << golden.message;
}

}  // namespace
}  // namespace HX
