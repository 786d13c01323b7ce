// The forward pass as the rasteriser builds it: the 48 variants and the key
// of every instancer, its refusals, the group-3 blocks read back byte for
// byte, bind groups rebuilt only for new texture objects and keyed by alpha
// test, dropped with their material; and lit pixels of Phong and PBR
// spheres, blending, cut-outs, culling and point-light range.

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include "golden_image.h"
#include "skinned_bar_fixture.h"
#include "rasterizer_fixture.h"
#include "scene/prim.h"
#include "scene_target.h"

namespace HX {
namespace {

using Backend::BindGroup;
using Scene::MeshData;
using Scene::Prim;
using F = RasterPipelineFamily;

// Works on the forward pass that the fixture's rasterizer has already initialised. Tests hand it
// instancers directly, without adding renderables to a scene, and inspect keys, pipelines, bind
// groups and uniform blocks instead of pixels.
class ForwardPassTest : public HX::Test::RasterizerTest {
 public:
  ForwardPass& pass() { return rasterizer->forwardPass(); }
  // Builds a unit cube whose flags are set directly, so the skinned case carries no bones. The
  // material is passed as a raw pointer and has to outlive the use of the instancer.
  std::unique_ptr<MeshInstancer> instancer(Material* material, bool skinned = false, bool doubleSided = false) {
    auto i = std::make_unique<MeshInstancer>();
    i->init(&device(), Prim::createCubeData(1.0f), TransformSource::EXTERNAL_BUFFER, material);
    i->skinned = skinned;
    i->doubleSided = doubleSided;
    return i;
  }
  // The texture bound at a binding of a group.
  static Backend::Texture* textureAt(const BindGroup* group, uint32_t binding) {
    // Entries without a texture view are passed over even if the binding number matches, so a
    // buffer entry is not mistaken for a texture.
    for (const auto& e : group->getDesc().entries) {
      if (e.binding == binding && e.textureView) return e.textureView->getTexture();
    }
    // Null never equals one of the tests' own textures, so a missing binding fails those
    // comparisons instead of crashing.
    return nullptr;
  }
  // A single texel gives the same value at any texture coordinate. The caller owns the result, and
  // materials are given only its raw pointer, so it must be kept until the last prepare that uses
  // it.
  std::unique_ptr<Backend::Texture> texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    const uint8_t rgba[4] = {r, g, b, a};
    return makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM, 1, rgba);
  }
};

TEST_F(ForwardPassTest, BuildsTheFortyEightVariantsWithDistinctLabels) {
  // Five families come skinned and unskinned and the two ground families unskinned only, which
  // makes 12. Sidedness and transparency multiply that by four: 12 x 4 = 48.
  EXPECT_EQ(pass().pipelineLibrary().size(), 48u);
  EXPECT_NE(pass().frameBindGroup(), nullptr);
  EXPECT_EQ(pass().frameLayout()->getDesc().label, "forward_frame_group_layout");
}

// One row of the key table. The material is a factory because parameter values have to be
// copyable, which a unique_ptr is not. skinned is what the instancer asks for and keySkinned what
// the key should say; they differ for skinned ground.
struct KeyCase {
  const char* name;
  std::function<std::unique_ptr<Material>()> material;
  bool skinned;
  int32_t groundShading;
  F family;
  bool keySkinned;
};

// Combines the pass fixture with the table, so each row runs with a rasterizer of its own.
class ForwardPassKeys : public ForwardPassTest, public ::testing::WithParamInterface<KeyCase> {};

// Every combination of sidedness and transparency finds a pipeline with the
// family the material asks for.
TEST_P(ForwardPassKeys, MaterialSelectsFamilyAndEveryVariantExists) {
  const KeyCase& c = GetParam();
  BackgroundSettings settings;
  settings.groundShading = c.groundShading;
  // Set before any key is asked for, because the ground family is chosen from these settings and
  // not from the material.
  pass().setBackgroundSettings(settings);
  auto material = c.material();
  for (bool doubleSided : {false, true}) {
    auto i = instancer(material.get(), c.skinned, doubleSided);
    for (bool transparent : {false, true}) {
      const RasterPipelineKey key = pass().keyFor(*i, transparent);
      EXPECT_EQ(key.family, c.family);
      EXPECT_EQ(key.skinned, c.keySkinned);
      // A null result means that the key has no registered variant. The assertion stops the test
      // there, since the lines below dereference the pipeline.
      Backend::GraphicsPipeline* p = pass().pipelineFor(*i, transparent);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->getDesc().cullMode, doubleSided ? Backend::CullMode::NONE : Backend::CullMode::BACK);
      // Transparent variants leave the depth buffer alone, so a surface behind one can still be
      // drawn after it. They are also the ones that blend, while opaque variants have no blend
      // state at all.
      EXPECT_EQ(p->getDesc().depthStencil->depthWriteEnabled, !transparent);
      EXPECT_EQ(p->getDesc().colorTargets[0].blend.has_value(), transparent);
    }
  }
}

std::function<std::unique_ptr<Material>()> vertexColor(VertexColorStyle style) {
  // The style is captured by value, since the factory is called long after this function has
  // returned.
  return [style] { return std::make_unique<VertexColorMaterial>(style); };
}

// Rows cover each family and the fallbacks. A style outside the known ones and a plain Material
// both end up as vertex colour. For ground, groundShading 1 selects PBR, while 0 and 7 both select
// Phong. Skinned ground keeps its family but loses the skinned flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForwardPassKeys,
    ::testing::Values(
        KeyCase{"Untextured", vertexColor(VertexColorStyle::UNTEXTURED), false, 1, F::VERTEX_COLOR, false},
        KeyCase{"SkinnedUntextured", vertexColor(VertexColorStyle::UNTEXTURED), true, 1, F::VERTEX_COLOR, true},
        KeyCase{"UnknownStyle", vertexColor(static_cast<VertexColorStyle>(9)), false, 1, F::VERTEX_COLOR, false},
        KeyCase{"BaseMaterialCode3", [] { return std::make_unique<Material>(); }, false, 1, F::VERTEX_COLOR, false},
        KeyCase{"Textured", vertexColor(VertexColorStyle::TEXTURED), true, 1, F::TEXTURED_VERTEX_COLOR, true},
        KeyCase{"GroundPbr", vertexColor(VertexColorStyle::CHECKERBOARD), false, 1, F::GROUND_PBR, false},
        KeyCase{"GroundPhong", vertexColor(VertexColorStyle::CHECKERBOARD), false, 0, F::GROUND_PHONG, false},
        KeyCase{"GroundOtherValueIsPhong", vertexColor(VertexColorStyle::CHECKERBOARD), false, 7, F::GROUND_PHONG,
                false},
        KeyCase{"SkinnedGroundIsNotSkinned", vertexColor(VertexColorStyle::CHECKERBOARD), true, 1, F::GROUND_PBR,
                false},
        KeyCase{"DebugChecker", vertexColor(VertexColorStyle::DEBUG_CHECKER), true, 1, F::DEBUG_CHECKER, true},
        KeyCase{"Phong", [] { return std::make_unique<PhongMaterial>(); }, true, 1, F::PHONG, true},
        KeyCase{"Pbr", [] { return std::make_unique<PBRMaterial>(); }, false, 1, F::PBR, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ForwardPassTest, RefusalsNameThePassAndTheRule) {
  // Never given a device, so each request below has to be refused with its own message before
  // anything is created.
  ForwardPass unbound;
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.createBindGroupLayout({}); }),
            "ForwardPass must be initialized before creating layouts");
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.createBuffer({16, Backend::BufferUsage::UNIFORM, ""}); }),
            "ForwardPass must be initialized before creating resources");
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.createPipeline({}, {}); }),
            "ForwardPass must be initialized before creating pipelines");
  VertexColorMaterial material;
  auto i = instancer(&material);
  // A valid instancer does not help here: without initialisation there is no pass signature to
  // match pipelines against.
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { unbound.pipelineFor(*i, false); }),
            "ForwardPass has no initialized render-pass signature");
  // The rasterizer has already bound this pass, and binding even the same device again is refused.
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { pass().setDevice(&device()); }),
            "ForwardPass is already initialized");

  // A variant drawing into another colour format registers nothing.
  Backend::GraphicsPipelineDesc other = pass().pipelineFor(*i, false)->getDesc();
  // The rest of the description is copied from a working variant, so the colour format is the only
  // thing the pass can object to.
  other.colorTargets[0].format = Backend::TextureFormat::RGBA8_UNORM;
  RasterPipelineKey key;
  key.family = F::PBR;
  key.skinned = true;
  EXPECT_EQ(HX::Test::messageOf<std::logic_error>([&] { pass().createPipeline(key, other); }),
            "ForwardPass pipeline variants must share one pass signature");
  // The refusal comes before registration, so the library still holds exactly the original
  // variants.
  EXPECT_EQ(pass().pipelineLibrary().size(), 48u);
}

TEST_F(ForwardPassTest, GroundBlockFollowsTheBackgroundSettings) {
  BackgroundSettings s;
  // Only some fields are changed. The others keep their defaults, which also have to reach the
  // block.
  s.checkerA = {0.1f, 0.2f, 0.3f, 0.4f};
  s.showGrid = false;
  s.metallic = 0.25f;
  s.gridScale = 2.0f;
  s.gridEmission = 3.0f;
  pass().setBackgroundSettings(s);
  const std::vector<float> block = HX::Test::readFloats(pass().groundParams());
  // Twenty floats are five vec4s, and vec4At takes byte offsets, so offset 64 is the last one.
  ASSERT_EQ(block.size(), 20u);
  EXPECT_EQ(HX::Test::vec4At(block, 0), s.checkerA);
  EXPECT_EQ(HX::Test::vec4At(block, 16), s.checkerB);
  EXPECT_EQ(HX::Test::vec4At(block, 32), s.gridColor);
  // The cleared showGrid arrives as 0, followed by the metallic value of 0.25; the gridScale of 2
  // sits in the last component. The 0.8 between them was not set here.
  EXPECT_EQ(HX::Test::vec4At(block, 48), glm::vec4(0.0f, 0.25f, 0.8f, 2.0f));
  EXPECT_EQ(HX::Test::vec4At(block, 64), glm::vec4(0.005f, 3.0f, 0.0f, 0.0f));
  EXPECT_TRUE(pass().groundUsesPbr());  // groundShading stays 1
}

TEST_F(ForwardPassTest, PhongBlockFallbacksAndGroupsKeyedByAlphaTest) {
  // Two instancers agree in everything and a third differs only in its alpha test, all with one
  // material. This separates grouping by material from grouping by material and alpha test.
  PhongMaterial phong;
  phong.setAmbient({0.1f, 0.2f, 0.3f})->setShininess(64.0f)->setDiffuse({0.4f, 0.5f, 0.6f})->setSpecular({1, 1, 1});
  auto opaque = instancer(&phong);
  auto masked = instancer(&phong);
  masked->setAlphaMode(AlphaMode::MASK, 0.25f);
  auto alsoOpaque = instancer(&phong);
  const auto draws = pass().prepare({opaque.get(), masked.get(), alsoOpaque.get()}, false);
  ASSERT_EQ(draws.draws.size(), 3u);
  EXPECT_EQ(draws.draws[0].kind, 1);
  // Instancers that agree share a group; a different alpha test gets its own.
  EXPECT_EQ(draws.draws[0].materialGroup, draws.draws[2].materialGroup);
  EXPECT_NE(draws.draws[0].materialGroup, draws.draws[1].materialGroup);
  const BindGroup* group = draws.draws[0].materialGroup;
  // No maps are set, yet these bindings still hold textures. White leaves whatever it multiplies
  // unchanged, and the normal slot has a fallback of its own.
  for (uint32_t b : {1u, 2u, 3u}) EXPECT_EQ(textureAt(group, b), pass().fallbackWhite());
  EXPECT_EQ(textureAt(group, 4), pass().fallbackNormal());

  // Looked up by material, alpha mode and cutoff. The opaque instancers never set a cutoff, and
  // their entry is found under 0.5.
  const auto* opaqueEntry = pass().phongResources(&phong, AlphaMode::OPAQUE, 0.5f);
  const auto* maskedEntry = pass().phongResources(&phong, AlphaMode::MASK, 0.25f);
  ASSERT_TRUE(opaqueEntry && maskedEntry);
  const std::vector<float> a = HX::Test::readFloats(opaqueEntry->params.get());
  // Scalars travel in the fourth component of each colour: shininess after ambient, the alpha
  // cutoff after diffuse and the alpha mode after specular.
  EXPECT_EQ(HX::Test::vec4At(a, 0), glm::vec4(0.1f, 0.2f, 0.3f, 64.0f));
  EXPECT_EQ(HX::Test::vec4At(a, 16), glm::vec4(0.4f, 0.5f, 0.6f, 0.5f));
  EXPECT_EQ(HX::Test::vec4At(a, 32), glm::vec4(1.0f, 1.0f, 1.0f, 0.0f));
  EXPECT_EQ(HX::Test::vec4At(a, 48), glm::vec4(0.0f));
  const std::vector<float> m = HX::Test::readFloats(maskedEntry->params.get());
  // Indices here count floats, so 7 is the fourth component at byte offset 16, the cutoff, and 11
  // the one at offset 32, the mode. MASK is written as 1 where OPAQUE gave 0.
  EXPECT_EQ(m[7], 0.25f);
  EXPECT_EQ(m[11], 1.0f);
}

TEST_F(ForwardPassTest, PbrBlockCarriesFactorsAndPresenceFlags) {
  auto base = texture(255, 0, 0);
  auto emissive = texture(0, 255, 0);
  PBRMaterial pbr;
  // The factors all differ, so two swapped fields in the block would show up. Only the first and
  // the last texture slots are filled below.
  pbr.setBaseColor({0.5f, 0.6f, 0.7f, 0.8f})->setMetallic(0.3f)->setRoughness(0.4f)->setEmissiveStrength(2.0f);
  pbr.setEmissiveColor({1, 2, 3})->setBaseColorTexture(base.get())->setEmissiveTexture(emissive.get());
  auto i = instancer(&pbr);
  i->setAlphaMode(AlphaMode::BLEND, 0.5f);
  const auto draws = pass().prepare({i.get()}, true);
  const auto* entry = pass().pbrResources(&pbr, AlphaMode::BLEND, 0.5f);
  ASSERT_NE(entry, nullptr);
  const std::vector<float> b = HX::Test::readFloats(entry->params.get());
  ASSERT_EQ(b.size(), 20u);
  EXPECT_EQ(HX::Test::vec4At(b, 0), glm::vec4(0.5f, 0.6f, 0.7f, 0.8f));
  EXPECT_EQ(HX::Test::vec4At(b, 16), glm::vec4(0.3f, 0.4f, 2.0f, 0.5f));
  // The emissive colour is followed by the alpha mode, which is 2 for BLEND.
  EXPECT_EQ(HX::Test::vec4At(b, 32), glm::vec4(1.0f, 2.0f, 3.0f, 2.0f));
  // Eight presence flags begin at byte offset 48. The base colour texture at binding 1 sets the
  // first and the emissive one at binding 8 sets the last; the rest stay 0, as the fallback at
  // binding 2 shows for the normal map.
  EXPECT_EQ(HX::Test::vec4At(b, 48), glm::vec4(1.0f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(HX::Test::vec4At(b, 64), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(textureAt(draws.draws[0].materialGroup, 1), base.get());
  EXPECT_EQ(textureAt(draws.draws[0].materialGroup, 2), pass().fallbackNormal());
  EXPECT_EQ(textureAt(draws.draws[0].materialGroup, 8), emissive.get());
}

// The group is rebuilt for a new texture object, kept for the same one, and
// the entry goes away with its material.
TEST_F(ForwardPassTest, GroupsFollowTextureObjectsAndDieWithTheirMaterial) {
  auto first = texture(10, 20, 30);
  auto second = texture(40, 50, 60);
  auto phong = std::make_unique<PhongMaterial>();
  phong->setDiffuseMap(first.get());
  auto i = instancer(phong.get());
  BindGroup* g1 = pass().prepare({i.get()}, false).draws[0].materialGroup;
  // Preparing again with nothing changed has to return the same group object, not an equal one.
  EXPECT_EQ(pass().prepare({i.get()}, false).draws[0].materialGroup, g1);
  phong->setDiffuseMap(second.get());
  BindGroup* g2 = pass().prepare({i.get()}, false).draws[0].materialGroup;
  // Checked by its texture and not against g1, because a freed group's address may be reused for
  // the new one.
  EXPECT_EQ(textureAt(g2, 1), second.get());
  EXPECT_EQ(pass().prepare({i.get()}, false).draws[0].materialGroup, g2);

  // Kept only as a lookup key for the check at the end. The instancer i still refers to the
  // destroyed material, so it must not be prepared again.
  const PhongMaterial* address = phong.get();
  phong.reset();
  VertexColorMaterial other;
  auto j = instancer(&other);
  // The entry is looked up only after another prepare, and with a different material, so that
  // nothing refreshes the old one.
  pass().prepare({j.get()}, false);
  EXPECT_EQ(pass().phongResources(address, AlphaMode::OPAQUE, 0.5f), nullptr);
}

// A pass whose shaders do not build refuses to initialise, naming the files
// and carrying the compiler's log.
TEST_F(ForwardPassTest, ShadersThatDoNotCompileFailInitialisation) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directories.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("hx_bad_shaders_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "shaders" / "rhi");
  // The source directory comes from the environment, so whatever runs this test has to set that
  // variable.
  const std::filesystem::path assets = std::string(std::getenv("HALVEX_SOURCE_DIR")) + "/assets";
  // The vertex shader is the real one, which leaves the fragment shader as the only possible cause
  // of the failure.
  std::filesystem::copy_file(assets / "shaders/rhi/skybox.vs", root / "shaders/rhi/skybox.vs");
  std::ofstream(root / "shaders/rhi/skybox.fs") << "#version 410 core\nvoid main() { undefined_call(); }\n";
  // Redirects the asset root before the shader library is created and used, so that the pass finds
  // the broken pair.
  setenv("HALVEX_ASSETS_ROOT", root.c_str(), 1);
  SkyboxPass sky;
  sky.setDevice(&device());
  ShaderLibrary shaders;
  std::string message;
  {
    HX::Test::StreamCapture err(std::cerr);  // the device's own log lines
    message = HX::Test::messageOf<std::runtime_error>([&] { sky.initializeResources(pass().frameLayout(), shaders); });
  }
  // The message is already held in a string, so the temporary tree can go before the checks run.
  std::filesystem::remove_all(root);
  EXPECT_NE(message.find("Pipeline 'skybox_pipeline' from shaders/rhi/skybox.vs + shaders/rhi/skybox.fs failed to compile"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("undefined_call"), std::string::npos) << message;
}

TEST_F(ForwardPassTest, DrawKindsAndGroupsByMaterial) {
  VertexColorMaterial plain, ground(VertexColorStyle::CHECKERBOARD), checker(VertexColorStyle::DEBUG_CHECKER),
      textured(VertexColorStyle::TEXTURED);
  auto a = instancer(&plain), b = instancer(&ground), c = instancer(&checker), d = instancer(&textured);
  auto normal = texture(128, 128, 255);
  // The override is given for slot 5 but appears at binding 1 of the material group below, and it
  // makes the draw need tangents.
  d->textureOverrides.emplace_back(normal.get(), 5);
  const auto draws = pass().prepare({a.get(), b.get(), c.get(), d.get()}, false);
  ASSERT_EQ(draws.draws.size(), 4u);
  EXPECT_EQ(draws.draws[0].kind, 0);
  EXPECT_EQ(draws.draws[0].materialGroup, nullptr);
  EXPECT_EQ(draws.draws[1].kind, 1);
  EXPECT_EQ(draws.draws[1].materialGroup, pass().groundBindGroup());
  EXPECT_EQ(draws.draws[2].kind, 1);
  // The debug checker has kind 1 like ground but no material group, so the kind alone does not say
  // that a group exists.
  EXPECT_EQ(draws.draws[2].materialGroup, nullptr);
  EXPECT_EQ(draws.draws[3].kind, 1);
  EXPECT_TRUE(draws.draws[3].needsTangents);
  // No colour texture was supplied, so binding 0 falls back to white while binding 1 carries the
  // override.
  EXPECT_EQ(textureAt(draws.draws[3].materialGroup, 0), pass().fallbackWhite());
  EXPECT_EQ(textureAt(draws.draws[3].materialGroup, 1), normal.get());
  // An empty list of instancers is valid and gives an empty list of draws.
  EXPECT_TRUE(pass().prepare({}, false).draws.empty());
}

// There is no skinned ground pipeline: such an instancer is drawn as plain
// ground, with one warning.
TEST_F(ForwardPassTest, SkinnedGroundDrawsAsPlainGroundWithOneWarning) {
  VertexColorMaterial ground(VertexColorStyle::CHECKERBOARD);
  auto i = instancer(&ground, true);
  // Capturing starts before the first prepare, since that is the call that warns.
  HX::Test::StreamCapture err(std::cerr);
  const auto first = pass().prepare({i.get()}, false);
  // The second call must stay silent: the exact comparison below would fail on a repeated line.
  pass().prepare({i.get()}, false);
  EXPECT_EQ(first.draws[0].kind, 1);
  // Without a skin group the draw matches the unskinned pipeline that its key selects.
  EXPECT_EQ(first.draws[0].skinGroup, nullptr);
  EXPECT_EQ(first.draws[0].materialGroup, pass().groundBindGroup());
  EXPECT_EQ(err.text(), "Warning: ForwardPass draws a skinned CHECKERBOARD renderable as unskinned ground\n");
}

// ---- Pixels ---------------------------------------------------------------------

// 160 x 160, camera on +Z looking along -Z, one directional light from +X
// without ambient.
class ForwardPixels : public HX::Test::SceneRasterizerTest {
 public:
  ForwardPixels() : SceneRasterizerTest(160, 160) {}
  void SetUp() override {
    SceneRasterizerTest::SetUp();
    // The camera sits on the Z axis, so an object at the origin lands in the middle of the image.
    look({0.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 0.0f});
    // The direction points towards the light, not along its rays: with +X here, surfaces facing +X
    // are lit. Zero ambient leaves surfaces turned away from it dark.
    rasterizer->light.direction = {1.0f, 0.0f, 0.0f};
    rasterizer->light.ambient = glm::vec3(0.0f);
    rasterizer->light.intensity = 1.0f;
  }
  std::unique_ptr<Backend::Texture> texture(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    const uint8_t rgba[4] = {r, g, b, a};
    return makeTexture(1, 1, Backend::TextureFormat::RGBA8_UNORM, 1, rgba);
  }
  // A quad of side 2 facing +Z at depth z.
  Prim* quad(const std::string& name, float z, glm::vec4 color, Material* material) {
    Prim* prim = shape(name, Prim::createPlaneData(2.0f, UpAxis::Z), {0.0f, 0.0f, z}, color, material);
    return prim;
  }
  // The middle of the 160 x 160 image, which a quad placed on the Z axis and facing the camera
  // covers.
  glm::vec4 centre(const Backend::TextureReadback& image) const { return at(image, {80, 80}); }
  static constexpr glm::vec4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
};

struct GlossCase {
  const char* name;
  std::function<std::unique_ptr<Material>()> material;
};

class ForwardGloss : public ForwardPixels, public ::testing::WithParamInterface<GlossCase> {};

// Lit from +X and seen along -Z: the right half is lit, the left half below a
// fifth of it, and the highlight sits where the normal is the half vector.
TEST_P(ForwardGloss, SphereLitFromTheRightWithItsHighlightAtTheHalfVector) {
  // Held in a local so that the material outlives the frame drawn with it.
  auto material = GetParam().material();
  shape("sphere", Prim::createSphereData(1.0f, 96, 64), glm::vec3(0.0f), kWhite, material.get());
  const Backend::TextureReadback image = frame();
  // The sample points lie on the unit sphere (0.7² + 0.714² is about 1), so each is also its own
  // normal: the right one meets the light at a cosine of 0.7, the left one at -0.7.
  const float right = luminance(at(image, pixelOf({0.7f, 0.0f, 0.714f})));
  const float left = luminance(at(image, pixelOf({-0.7f, 0.0f, 0.714f})));
  EXPECT_GT(right, 0.05f);
  EXPECT_LT(left, right / 5.0f);
  glm::ivec2 brightest{0, 0};
  // Starting below zero lets even a black pixel be taken, so brightest is always a real position.
  // Ties keep the first pixel found.
  float best = -1.0f;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 160; ++x) {
      const float l = luminance(at(image, {x, y}));
      if (l > best) best = l, brightest = {x, y};
    }
  }
  // Normal n = normalize(L + V) with V towards the camera from that point.
  glm::vec3 n = glm::normalize(glm::vec3(1.0f, 0.0f, 1.0f));
  // On a unit sphere the point and its normal are the same vector, but the view direction depends
  // on the point, so the half vector is found by iteration. The first step moves n from (0.71, 0,
  // 0.71) to about (0.63, 0, 0.78), and later steps change it less and less.
  for (int k = 0; k < 8; ++k) n = glm::normalize(glm::vec3(1, 0, 0) + glm::normalize(glm::vec3(0, 0, 4) - n));
  const glm::ivec2 expected = pixelOf(n);
  EXPECT_LE(glm::length(glm::vec2(brightest - expected)), 4.0f)
      << "brightest " << brightest.x << "," << brightest.y << " expected " << expected.x << "," << expected.y;
}

INSTANTIATE_TEST_SUITE_P(Models, ForwardGloss,
                         ::testing::Values(GlossCase{"Phong",
                                                     [] {
                                                       auto m = std::make_unique<PhongMaterial>();
                                                       // Diffuse is kept low against the full specular, so
                                                       // that the brightest pixel belongs to the highlight
                                                       // and not to the diffuse peak at the sphere's edge.
                                                       m->setAmbient(glm::vec3(0.0f))->setDiffuse(glm::vec3(0.2f));
                                                       m->setSpecular(glm::vec3(1.0f))->setShininess(64.0f);
                                                       return m;
                                                     }},
                                           GlossCase{"Pbr",
                                                     [] {
                                                       auto m = std::make_unique<PBRMaterial>();
                                                       // A full metal has no diffuse part, and the low
                                                       // roughness keeps the highlight small enough to
                                                       // locate.
                                                       m->setMetallic(1.0f)->setRoughness(0.25f);
                                                       return m;
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A half-transparent quad over an opaque one shows the mean of what each
// shows alone.
TEST_F(ForwardPixels, BlendQuadAveragesWithTheOpaqueQuadBehind) {
  // Light along the quads' normal, so that both are fully lit.
  rasterizer->light.direction = {0.0f, 0.0f, 1.0f};
  VertexColorMaterial material;
  quad("back", 0.0f, {1.0f, 0.0f, 0.0f, 1.0f}, &material);
  const glm::vec4 back = centre(frame());
  Prim* front = quad("front", 0.5f, {0.0f, 0.0f, 1.0f, 1.0f}, &material);
  // The front quad is still opaque and nearer, so the centre shows it alone although the back quad
  // stays in the scene.
  const glm::vec4 frontAlone = centre(frame());
  // Only the alpha changes. The next frame has to pick it up and move the renderable to the
  // transparent draws, which the assertion on handles[1], the second quad added, confirms.
  front->setAttribute("primvars:displaycolorAlpha", glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
  const glm::vec4 blended = centre(frame());
  ASSERT_TRUE(rasterizer->renderable(handles[1])->transparent);
  // With an alpha of 0.5, source and destination each get a weight of one half.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(blended[c], 0.5f * (back[c] + frontAlone[c]), 0.01f) << c;
}

// A MASK quad whose coverage is below the cutoff shows what is behind it; a
// single-sided quad seen from behind is not drawn.
TEST_F(ForwardPixels, CutOutAndBackFacesShowWhatIsBehind) {
  rasterizer->light.direction = {0.0f, 0.0f, 1.0f};
  VertexColorMaterial material;
  quad("back", -1.0f, {0.0f, 1.0f, 0.0f, 1.0f}, &material);
  const glm::vec4 alone = centre(frame());
  // Full colour with zero alpha: it makes a difference only once the alpha test is on.
  auto clear = texture(255, 255, 255, 0);
  PhongMaterial cutOut;
  cutOut.setDiffuseMap(clear.get());
  quad("front", 0.5f, {1.0f, 0.0f, 0.0f, 1.0f}, &cutOut);
  const glm::vec4 opaque = centre(frame());
  EXPECT_GT(opaque.r, 2.0f * opaque.g);  // drawn while not alpha-tested
  // The coverage of 0 is below the cutoff of 0.5, so the fragments are dropped and the green quad
  // shows, with no depth left by the red one.
  rasterizer->setRenderableAlphaMode(handles[1], AlphaMode::MASK, 0.5f);
  const glm::vec4 masked = centre(frame());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(masked[c], alone[c], 1e-3f) << c;

  Prim* turned = quad("turned", 1.0f, {1.0f, 0.0f, 0.0f, 1.0f}, &material);
  // Half a turn about Y shows its back to the camera. It is the nearest of the three, and the quad
  // behind it is still cut out, so the green one must appear.
  turned->setLocalRotation(glm::angleAxis(glm::pi<float>(), glm::vec3(0, 1, 0)));  // faces -Z
  const glm::vec4 behind = centre(frame());
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(behind[c], alone[c], 1e-3f) << c;
  // Now the same quad is drawn from behind and, being nearest, covers the others with red.
  rasterizer->setRenderableDoubleSided(handles[2], true);
  const glm::vec4 twoSided = centre(frame());
  EXPECT_GT(twoSided.r, 2.0f * twoSided.g);
}

// A flat normal map changes nothing; one tilted towards +u (the tangent)
// brightens a quad lit from +u and darkens it lit from -u.
TEST_F(ForwardPixels, NormalMapTiltsTheShadingNormal) {
  PhongMaterial phong;
  // Diffuse only, so the brightness follows the cosine between the shading normal and the light.
  phong.setAmbient(glm::vec3(0.0f))->setDiffuse(glm::vec3(1.0f))->setSpecular(glm::vec3(0.0f));
  quad("quad", 0.0f, kWhite, &phong);
  // Completed from the same plane data as the drawn quad, so the test learns which way +u runs
  // instead of assuming it.
  const MeshData completed = MeshInstancer::completeMesh(Prim::createPlaneData(2.0f, UpAxis::Z));
  const glm::vec3 u = glm::normalize(glm::vec3(completed.tangents[0]));
  // Moves the light, draws a frame and returns the brightness at the centre; whichever normal map
  // is set at that moment applies.
  const auto shade = [&](glm::vec3 lightFrom) {
    rasterizer->light.direction = lightFrom;
    return luminance(centre(frame()));
  };
  const glm::vec3 fromPlusU = glm::normalize(u + glm::vec3(0, 0, 1));
  const glm::vec3 fromMinusU = glm::normalize(-u + glm::vec3(0, 0, 1));
  const float plain = shade(fromPlusU);
  const float plainOpposite = shade(fromMinusU);
  // The texel 128 decodes to about 0.004 and not to 0, so this map tilts the normal very slightly.
  // The tolerance of one percent allows for that.
  auto flat = texture(128, 128, 255);
  phong.setNormalMap(flat.get());
  EXPECT_NEAR(shade(fromPlusU), plain, 0.01f * plain);
  EXPECT_NEAR(shade(fromMinusU), plainOpposite, 0.01f * plainOpposite);
  auto tilted = texture(191, 128, 238);  // about (0.5, 0, 0.87) in tangent space
  phong.setNormalMap(tilted.get());
  // Both lights stand at 45 degrees, where the plain cosine is 0.71. The tilted normal raises it
  // to about 0.97 on the +u side and lowers it to about 0.26 on the other, well past both limits.
  EXPECT_GT(shade(fromPlusU), 1.2f * plain);
  EXPECT_LT(shade(fromMinusU), 0.8f * plainOpposite);
}

// A bar along X of ten segments, bone 0 holding its left end and bone 1 its
// right end (weights blend linearly over the middle), bone 1 turned 45
// degrees about Z: the bar bends up. Also drawn into its shadow below.
TEST_F(ForwardPixels, SkinnedBarBentByItsBonesGolden) {
  const Scene::SkinnedMeshData bar = HX::Test::skinnedBar();
  // Stops early on unusable weights, so that a broken fixture is not taken for a rendering error.
  ASSERT_TRUE(bar.hasValidVertexSkinning());
  Prim* prim = root.addChild("bar", Scene::PrimType::MESH);
  prim->setMeshData(std::make_shared<MeshData>(bar.mesh));
  prim->setAttribute("primvars:displaycolorAlpha", glm::vec4(0.9f, 0.6f, 0.2f, 1.0f));
  VertexColorMaterial material;
  const uint32_t handle = rasterizer->addSkinnedRenderable(&material, prim, bar, TransformSource::SCENE_GRAPH);
  ASSERT_NE(handle, Rasterizer::kInvalidHandle);
  // The bone matrices are set after the renderable is added, since the call needs its handle, and
  // before the frame that uses them.
  rasterizer->updateRenderableSkinningMatrices(handle, HX::Test::bentBarBones());
  rasterizer->light.direction = glm::normalize(glm::vec3(0.3f, 0.6f, 1.0f));
  rasterizer->light.ambient = glm::vec3(0.1f);
  const Backend::TextureReadback image = frame();
  // The right end is lifted: the bar's colour above the unbent right end.
  const glm::vec4 lifted = at(image, pixelOf({0.75f, 0.75f, 0.0f}));
  EXPECT_GT(lifted.r, 0.2f);
  // Together with the check above this shows that the end has moved and has not just been drawn
  // twice.
  EXPECT_NEAR(at(image, pixelOf({1.1f, 0.0f, 0.0f})).g, 0.2998f, 1e-3f);  // background where the end was
  // The stored image covers the whole shape, including the blended middle, which the two samples
  // do not reach.
  const HX::Test::GoldenResult golden = HX::Test::compareWithGolden(HX::Test::toImage8(image), "passes_skinned_bar");
  EXPECT_TRUE(golden.passed) << golden.message;
}

// A point light adds light only within its range.
TEST_F(ForwardPixels, PointLightBeyondItsRangeAddsNothing) {
  // With the directional light off and no ambient, the point light is the only source of light.
  rasterizer->light.intensity = 0.0f;
  VertexColorMaterial material;
  quad("wall", 0.0f, kWhite, &material);
  Scene::PointLight point;
  point.position = {0.0f, 0.0f, 3.0f};
  point.color = glm::vec3(1.0f);
  point.intensity = 5.0f;
  // The light is 3 units from the middle of the wall, the nearest part of it: a range of 4 reaches
  // it, while 2.5 reaches no part.
  point.range = 4.0f;
  rasterizer->pointLights = {point};
  EXPECT_GT(luminance(centre(frame())), 0.01f);
  rasterizer->pointLights[0].range = 2.5f;
  // Exactly zero, not merely dark: beyond its range the light must contribute nothing at all.
  EXPECT_EQ(luminance(centre(frame())), 0.0f);
}

}  // namespace
}  // namespace HX
