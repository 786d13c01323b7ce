// Skinned FBX characters: naming, palette and joint matrices; under an App
// the corpus sausage posed from its Spin take against the reference export,
// GPU skinning against the same vertices skinned on the CPU, and the
// lifetime rules (remove, a failed load, a dropped bridge).

#include "bridge/skin_visual_bridge.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "animation/skinning.h"
#include "app/app.h"
#include "asset/fbx/fbx_loader.h"
#include "../asset/fbx/fbx_skin_test_support.h"
#include "../asset/fbx/fbx_test_writer.h"
#include "bridge_app_fixture.h"
#include "render/scene_render_system.h"
#include "scene/prim.h"
#include "scene/selection_component.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::Bridge::SkinVisualBridge;
using HX::Scene::Prim;

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

TEST(SkinVisualNaming, MeshPrimsAreIndexedSafeTokens) {
  struct Case {
    size_t index;
    const char* name;
    const char* path;
  };
  for (const Case& c : {Case{0, "Body", "/c/0_Body"}, Case{3, "***", "/c/3_mesh_3"}, Case{12, "a b.c", "/c/12_a_b_c"},
                        Case{1, "", "/c/1_mesh_1"}})
    EXPECT_EQ(HX::Bridge::skinMeshPrimPath("/c", c.index, c.name), c.path) << c.name;
}

TEST(SkinVisualNaming, PaletteCyclesEveryFourMeshes) {
  const std::vector<glm::vec4> expected{{0.82f, 0.78f, 0.68f, 1.0f}, {0.42f, 0.58f, 0.92f, 1.0f},
                                        {0.88f, 0.45f, 0.34f, 1.0f}, {0.55f, 0.78f, 0.48f, 1.0f},
                                        {0.82f, 0.78f, 0.68f, 1.0f}};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(HX::Bridge::skinMeshPaletteColor(i), expected[i]) << i;
}

TEST(SkinVisualJointMatrices, RotationIsNormalisedAndZeroStaysIdentity) {
  std::vector<HX::Animation::Transform> globals(2);
  globals[0].rotation = Eigen::Quaternionf(0.0f, 0.0f, 0.0f, 2.0f);  // w, x, y, z: a half turn about z, scaled
  globals[0].translation = {1, 2, 3};
  globals[1].rotation = Eigen::Quaternionf(0.0f, 0.0f, 0.0f, 0.0f);
  std::vector<glm::mat4> out(5);
  HX::Bridge::jointMatricesInto(globals, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], glm::mat4(glm::vec4(-1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 1, 0),
                              glm::vec4(1, 2, 3, 1)));
  EXPECT_EQ(out[1], glm::mat4(1.0f));
}

TEST(SkinVisualBridge, RequiresAppAndMaterial) {
  HX::VertexColorMaterial material;
  EXPECT_EQ(messageOf([&] { SkinVisualBridge::fromFBX(nullptr, &material, "x.fbx", "/c", -1, -1.0f, 1.0f, true); }),
            "SkinVisualBridge::fromFBX requires App");
  HX::App* notNull = reinterpret_cast<HX::App*>(&material);  // never dereferenced: the material check comes first
  EXPECT_EQ(messageOf([&] { SkinVisualBridge::fromFBX(notNull, nullptr, "x.fbx", "/c", -1, -1.0f, 1.0f, true); }),
            "SkinVisualBridge::fromFBX requires Material");
}

std::vector<glm::vec3> readObjPositions(const fs::path& path) {
  std::ifstream in(path);
  std::vector<glm::vec3> out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("v ", 0) != 0) continue;
    std::istringstream s(line.substr(2));
    glm::vec3 p;
    s >> p.x >> p.y >> p.z;
    out.push_back(p);
  }
  return out;
}

// The longest distance from a point of either set to the other set.
float symmetricDistance(const std::vector<glm::vec3>& a, const std::vector<glm::vec3>& b) {
  const auto nearest = [](const glm::vec3& p, const std::vector<glm::vec3>& set) {
    float best = 1e30f;
    for (const glm::vec3& q : set) best = std::min(best, glm::distance(p, q));
    return best;
  };
  float worst = 0.0f;
  for (const glm::vec3& p : a) worst = std::max(worst, nearest(p, b));
  for (const glm::vec3& p : b) worst = std::max(worst, nearest(p, a));
  return worst;
}

// Skinning on the CPU and comparing frames, shared by the corpus and the
// synthetic characters.
class SkinRenderTest : public HX::Test::BridgeAppTest {
 protected:
  // `sm`'s bind mesh skinned by Skinning::cpuSkin with the given slots,
  // inverse binds and joint globals.
  static HX::Scene::MeshData cpuSkinnedMesh(const HX::Scene::SkinnedMeshData& sm, const std::vector<int32_t>& nodes,
                                            const std::vector<glm::mat4>& inverseBinds,
                                            const std::vector<glm::mat4>& globals) {
    HX::Test::CpuSkinInputs inputs(sm);
    inputs.nodes = nodes;
    inputs.inverseBinds = HX::Test::toEigen(inverseBinds);
    inputs.globals = HX::Test::toEigen(globals);
    const HX::Animation::CPUSkinningResult skinned = inputs.skin();
    HX::Scene::MeshData out = sm.mesh;
    for (size_t v = 0; v < out.positions.size(); ++v) {
      out.positions[v] = {skinned.positions[v].x(), skinned.positions[v].y(), skinned.positions[v].z()};
      out.normals[v] = {skinned.normals[v].x(), skinned.normals[v].y(), skinned.normals[v].z()};
    }
    return out;
  }

  // The bind mesh of `path`'s first skinned mesh (clip `clip`, scale 1)
  // skinned on the CPU with a binding's current palette, as the "global
  // matrices" of an identity node mapping (slot k driven by node k).
  static HX::Scene::MeshData paletteSkinned(const SkinVisualBridge& bridge, const std::string& path, int clip) {
    const auto character = HX::Asset::FBXLoader::loadCharacter(path, clip, 0.0f, 1.0f);
    const auto& palette = bridge.meshBindings().at(0).skinningMatrices;
    std::vector<int32_t> identityNodes;
    for (size_t k = 0; k < palette.size(); ++k) identityNodes.push_back(int32_t(k));
    return cpuSkinnedMesh(character.skinned_meshes.at(0).skinned_mesh_data, identityNodes,
                          std::vector<glm::mat4>(palette.size(), glm::mat4(1.0f)), palette);
  }

  // The frame with the bridge's GPU-skinned character (rendered first, then
  // removed) and the frame of a static mesh holding `cpu`, seen by a camera
  // that frames `cpu`; returns the mean absolute colour difference over the
  // pixels inside both silhouettes, edges aside, their count, and the count
  // of pixels covered in one frame only.
  struct FrameDifference {
    double meanInterior = 0.0;
    size_t interior = 0, coverageMismatch = 0;
  };
  FrameDifference gpuAgainstCpuFrame(SkinVisualBridge& bridge, HX::Scene::MeshData cpu) {
    glm::vec3 lo(1e30f), hi(-1e30f);
    for (const glm::vec3& p : cpu.positions) lo = glm::min(lo, p), hi = glm::max(hi, p);
    const glm::vec3 centre = 0.5f * (lo + hi);
    HX::Camera camera = cameraAt(centre + glm::vec3(0.3f, 0.4f, 1.0f) * 1.6f * glm::distance(lo, hi), centre);
    const std::vector<uint8_t> gpu = renderFrame(camera);
    EXPECT_TRUE(bridge.remove());

    HX::App::MeshPrimDesc desc;
    desc.material = &material_;
    desc.path = "/static";
    desc.meshData = std::move(cpu);
    desc.color = HX::Bridge::skinMeshPaletteColor(0);
    EXPECT_NE(app_->addMeshPrim(std::move(desc)).handle, 0xFFFFFFFFu);
    const std::vector<uint8_t> still = renderFrame(camera);

    const auto covered = [](const std::vector<uint8_t>& f, int x, int y) {
      const size_t i = (size_t(y) * kWidth + size_t(x)) * 3;
      return f[i] + f[i + 1] + f[i + 2] > 0;
    };
    double sum = 0.0;
    FrameDifference result;
    for (int y = 1; y < kHeight - 1; ++y) {
      for (int x = 1; x < kWidth - 1; ++x) {
        bool interior = true;
        const bool inside = covered(gpu, x, y);
        result.coverageMismatch += inside != covered(still, x, y);
        for (int dy = -1; dy <= 1 && interior; ++dy)
          for (int dx = -1; dx <= 1 && interior; ++dx)
            interior = covered(gpu, x + dx, y + dy) == inside && covered(still, x + dx, y + dy) == inside;
        if (!interior || !inside) continue;
        const glm::vec3 d = glm::abs(pixel(gpu, x, y) - pixel(still, x, y));
        sum += double(d.r + d.g + d.b) / 3.0;
        ++result.interior;
      }
    }
    result.meanInterior = result.interior ? sum / double(result.interior) : 0.0;
    return result;
  }
};

class SkinVisualApp : public SkinRenderTest {
 protected:
  static constexpr int kSpin = 1;  // Skeleton|Base, Skeleton|Spin, Skeleton|Wiggle

  void SetUp() override {
    BridgeAppTest::SetUp();
    if (HasFatalFailure()) return;
    const auto corpus = HX::Test::corpusRoot();
    if (corpus) sausage_ = (*corpus / "fbx" / "blender_279_sausage_7400_binary.fbx").string();
  }

  SkinVisualBridge load(const std::string& path = "/fbx_character", bool useMaterials = true) {
    return SkinVisualBridge::fromFBX(app_.get(), &material_, sausage_, path, kSpin, 0.0f, 1.0f, useMaterials);
  }
  Prim* prim(const std::string& path) { return app_->getScene()->getPrimAtPath(path); }

  // The sausage's bind mesh skinned with a binding's current palette.
  HX::Scene::MeshData cpuSkinned(const SkinVisualBridge& bridge) { return paletteSkinned(bridge, sausage_, kSpin); }

  std::string sausage_;
};

#define REQUIRE_SAUSAGE()                                                                   \
  if (sausage_.empty()) GTEST_SKIP() << "third-party corpus not found at ../shared/corpus"; \
  HX::Test::StreamCapture err_(std::cerr)

TEST_F(SkinVisualApp, LoadDefinesSkeletonAndMeshPrims) {
  REQUIRE_SAUSAGE();
  SkinVisualBridge bridge = load("/fbx_character", false);
  ASSERT_EQ(bridge.meshBindings().size(), 1u);
  const SkinVisualBridge::MeshBinding& b = bridge.meshBindings()[0];
  EXPECT_EQ(b.boneNames.size(), b.jointIndices.size());
  EXPECT_EQ(b.inverseBindMatrices.size(), b.jointIndices.size());
  ASSERT_NE(b.prim.get(), nullptr);
  EXPECT_EQ(b.prim.get()->getPath(), HX::Bridge::skinMeshPrimPath("/fbx_character", 0, b.name));
  ASSERT_TRUE(b.renderComponent);
  EXPECT_TRUE(b.renderComponent->castsShadow());
  EXPECT_EQ(b.color, HX::Bridge::skinMeshPaletteColor(0)) << "materials off: the palette";
  EXPECT_NE(prim("/fbx_character/skeleton_tree"), nullptr);
  EXPECT_EQ(bridge.motion().numJoints(), 5);

  // The material's colour when materials are used.
  SkinVisualBridge colored = load("/colored", true);
  EXPECT_EQ(colored.meshBindings().at(0).color.a, 1.0f);
}

// The bridge's palette at a reference frame (applyTime) skins the bind mesh
// onto the corpus's reference exports, nearest-vertex both ways (the
// references have their own vertex order): the sausage's Spin frame 15
// within 1 % of its diagonal, and Maya's cube whose six bones mix inherit
// types and animate their scales, at each of frames 0 to 7 of its take,
// within 1e-3 (the palette carries the motion's shape deviations).
struct PaletteCase {
  std::string file, reference;  // below corpus/fbx, corpus/fbx/reference
  int clip, frame;
  float tolerance;  // of the reference's bounding-box diagonal
};

class SkinVisualPalette : public SkinRenderTest, public ::testing::WithParamInterface<PaletteCase> {};

TEST_P(SkinVisualPalette, PaletteSkinsOntoTheReferenceExport) {
  const PaletteCase& c = GetParam();
  const auto corpus = HX::Test::corpusRoot();
  if (!corpus) GTEST_SKIP() << "third-party corpus not found at ../shared/corpus";
  HX::Test::StreamCapture err(std::cerr);
  const std::string path = (*corpus / "fbx" / c.file).string();
  const std::vector<glm::vec3> reference = readObjPositions(*corpus / "fbx" / "reference" / c.reference);
  ASSERT_FALSE(reference.empty());
  glm::vec3 lo(1e30f), hi(-1e30f);
  for (const glm::vec3& p : reference) lo = glm::min(lo, p), hi = glm::max(hi, p);
  SkinVisualBridge bridge =
      SkinVisualBridge::fromFBX(app_.get(), &material_, path, "/fbx_character", c.clip, 0.0f, 1.0f, false);
  bridge.applyTime(float(c.frame) / bridge.motion().fps(), false);
  const float distance = symmetricDistance(paletteSkinned(bridge, path, c.clip).positions, reference);
  RecordProperty("max_error", std::to_string(distance));
  EXPECT_LT(distance, c.tolerance * glm::distance(lo, hi));
}

std::vector<PaletteCase> paletteCases() {
  std::vector<PaletteCase> cases = {
      {"blender_279_sausage_7400_binary.fbx", "blender_279_sausage_spin_15.obj", 1, 15, 0.01f}};
  for (int frame = 0; frame < 8; ++frame)
    cases.push_back({"maya_mixed_inherit_mode_7700_ascii.fbx",
                     "maya_mixed_inherit_mode_" + std::to_string(frame) + ".obj", 0, frame, 1e-3f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Corpus, SkinVisualPalette, ::testing::ValuesIn(paletteCases()),
                         [](const auto& info) { return fs::path(info.param.reference).stem().string(); });

// The frame of the GPU-skinned character equals the frame of a static mesh
// holding the CPU-skinned vertices, silhouette edges aside.
TEST_F(SkinVisualApp, GpuSkinnedFrameMatchesTheCpuSkinnedMesh) {
  REQUIRE_SAUSAGE();
  SkinVisualBridge bridge = load("/fbx_character", false);
  bridge.applyTime(15.0f / bridge.motion().fps(), false);
  const FrameDifference d = gpuAgainstCpuFrame(bridge, cpuSkinned(bridge));
  ASSERT_GT(d.interior, 2000u) << "the character covers too little of the frame";
  EXPECT_LE(d.meanInterior, 2.0 / 255.0);
  RecordProperty("interior_pixels", std::to_string(d.interior));
  RecordProperty("mean_abs_difference", std::to_string(d.meanInterior));
}

TEST_F(SkinVisualApp, AppearanceCallsReachTheMeshPrims) {
  REQUIRE_SAUSAGE();
  SkinVisualBridge bridge = load("/fbx_character", false);
  const SkinVisualBridge::MeshBinding& b = bridge.meshBindings().at(0);
  Prim* mesh = b.prim.get();
  bridge.setVisible(false);
  EXPECT_EQ(mesh->getDisplayColorAlpha(), glm::vec4(glm::vec3(HX::Bridge::skinMeshPaletteColor(0)), 0.0f));
  bridge.setColor({1, 0, 0, 1});
  EXPECT_EQ(mesh->getDisplayColorAlpha(), glm::vec4(1, 0, 0, 1)) << "a colour shows hidden meshes again";
  bridge.setColor({0, 1, 0, 0.5f});
  bridge.setVisible(true);
  EXPECT_EQ(mesh->getDisplayColorAlpha(), glm::vec4(0, 1, 0, 1)) << "shown means alpha 1";
  bridge.setPickable(false);
  EXPECT_FALSE(mesh->getSelectionComponent()->isPickable());
  bridge.setCastsShadow(false);
  EXPECT_FALSE(b.renderComponent->castsShadow());
}

TEST_F(SkinVisualApp, ApplyPoseChecksCountAndTakesZeroAsIdentity) {
  REQUIRE_SAUSAGE();
  SkinVisualBridge bridge = load();
  const int joints = bridge.motion().numJoints();
  std::vector<Eigen::Quaternionf> rotations(size_t(joints - 1), Eigen::Quaternionf::Identity());
  EXPECT_EQ(messageOf([&] { bridge.applyPose(Eigen::Vector3f::Zero(), rotations); }),
            "SkinVisualBridge::applyPose local rotation count does not match motion skeleton joint count");
  rotations.assign(size_t(joints), Eigen::Quaternionf(2.0f, 0.0f, 0.0f, 0.0f));
  rotations[1] = Eigen::Quaternionf(0.0f, 0.0f, 0.0f, 0.0f);
  const HX::Animation::SkeletonState state = bridge.applyPose({1, 2, 3}, rotations);
  EXPECT_EQ(state.rootTranslation, Eigen::Vector3f(1, 2, 3));
  EXPECT_TRUE(state.rotations[0].isApprox(Eigen::Quaternionf::Identity()));
  EXPECT_TRUE(state.rotations[1].isApprox(Eigen::Quaternionf::Identity()));
}

// Removal takes out the skeleton and the mesh prims with their renderables,
// and the root path only when the bridge made it; the motion stays.
struct SkinRemoveCase {
  const char* name;
  bool rootExists;
};
class SkinVisualRemove : public SkinVisualApp, public ::testing::WithParamInterface<SkinRemoveCase> {};

TEST_P(SkinVisualRemove, TakesOutOnlyWhatTheBridgeMade) {
  REQUIRE_SAUSAGE();
  if (GetParam().rootExists) app_->getScene()->definePrim("/fbx_character/keep", HX::Scene::PrimType::XFORM);
  const size_t before = app_->getSceneRenderSystem().registrationCount();
  SkinVisualBridge bridge = load();
  const std::string meshPath = bridge.meshBindings().at(0).prim.get()->getPath();
  EXPECT_TRUE(bridge.remove());
  EXPECT_FALSE(bridge.remove());
  EXPECT_EQ(prim(meshPath), nullptr);
  EXPECT_EQ(prim("/fbx_character/skeleton_tree"), nullptr);
  EXPECT_EQ(prim("/fbx_character") != nullptr, GetParam().rootExists);
  EXPECT_EQ(prim("/fbx_character/keep") != nullptr, GetParam().rootExists);
  EXPECT_EQ(app_->getSceneRenderSystem().registrationCount(), before);
  EXPECT_TRUE(bridge.meshBindings().empty());
  EXPECT_EQ(bridge.applyTime(0.5f, true).numJoints(), bridge.motion().numJoints()) << "the motion stays";
}

INSTANTIATE_TEST_SUITE_P(Roots, SkinVisualRemove,
                         ::testing::Values(SkinRemoveCase{"MadeByTheBridge", false},
                                           SkinRemoveCase{"AlreadyThere", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mesh prim deleted underneath the bridge (the editor's delete) leaves
// its binding with one warning; posing and appearance calls go on.
TEST_F(SkinVisualApp, DeletedMeshPrimIsDroppedWithOneWarning) {
  REQUIRE_SAUSAGE();
  SkinVisualBridge bridge = load();
  const size_t meshes = bridge.meshBindings().size();
  const std::string meshPath = bridge.meshBindings().at(0).prim.path();
  ASSERT_TRUE(app_->removePrim(meshPath));
  err_.take();
  bridge.applyTime(0.5f, true);
  bridge.setColor({1, 0, 0, 1});
  bridge.applyTime(0.6f, true);
  EXPECT_EQ(err_.take(), "Warning: SkinVisualBridge: prim '" + meshPath +
                             "' was removed from the scene; it is no longer updated\n");
  EXPECT_EQ(bridge.meshBindings().size(), meshes - 1);
  HX::Camera camera = cameraAt({0, 0, 5}, {0, 0, 0});
  renderFrame(camera);
  EXPECT_TRUE(bridge.remove());
  EXPECT_EQ(prim("/fbx_character"), nullptr);
}

// Dropping a live bridge takes its character out before its textures go:
// the next frame renders the empty scene.
TEST_F(SkinVisualApp, DroppedBridgeLeavesTheNextFrameIntact) {
  REQUIRE_SAUSAGE();
  HX::Camera camera = cameraAt({0, 0, 5}, {0, 0, 0});
  const std::vector<uint8_t> empty = renderFrame(camera);
  {
    SkinVisualBridge bridge = load();
    SkinVisualBridge moved = std::move(bridge);  // the moved-from one removes nothing
    EXPECT_EQ(bridge.app(), nullptr);
    EXPECT_NE(prim(moved.meshBindings().at(0).prim.path()), nullptr);
  }
  EXPECT_EQ(prim("/fbx_character"), nullptr);
  EXPECT_EQ(app_->getSceneRenderSystem().registrationCount(), 0u);
  EXPECT_EQ(renderFrame(camera), empty);
}

// A load that fails part-way (here: the mesh prim's path holds a prim with
// a renderable already) takes out what it made before the error leaves; the
// prim that was there stays.
TEST_F(SkinVisualApp, FailedLoadRemovesWhatItMade) {
  REQUIRE_SAUSAGE();
  const auto meshes = HX::Asset::FBXLoader::loadSkinnedMeshes(sausage_, 1.0f);
  const std::string taken = HX::Bridge::skinMeshPrimPath("/fbx_character", 0, meshes.at(0).metadata.name);
  HX::App::MeshPrimDesc desc;
  desc.material = &material_;
  desc.path = taken;
  desc.meshData = HX::Scene::Prim::createSphereData(1.0f, 8, 4);
  ASSERT_NE(app_->addMeshPrim(std::move(desc)).handle, 0xFFFFFFFFu);
  const size_t registrations = app_->getSceneRenderSystem().registrationCount();
  EXPECT_THROW(load(), std::runtime_error);
  EXPECT_EQ(prim("/fbx_character/skeleton_tree"), nullptr);
  EXPECT_NE(prim(taken), nullptr);
  EXPECT_EQ(app_->getSceneRenderSystem().registrationCount(), registrations);
}

// Five one-triangle meshes skinned to one bone: mesh 0's name sanitises to
// nothing, mesh 1's material names image files that do not exist, mesh 2's
// names two that do (1x1 PPM images beside the file).
class SkinVisualSyntheticCharacter : public HX::Test::BridgeAppTest {
 protected:
  void SetUp() override {
    BridgeAppTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string ppm = std::string("P6\n1 1\n255\n") + "\x80\x40\x20";
    for (const char* image : {"skin.ppm", "normal.ppm"}) std::ofstream(dir_.path() / image, std::ios::binary) << ppm;
    path_ = write("five.fbx", 5);
  }

  // `meshes` one-triangle meshes on the bone "Hips", with the materials
  // above when there are at least three.
  std::string write(const std::string& name, int64_t meshes) {
    using namespace HX::Test::FbxWriter;
    DocumentBuilder d(Format::BINARY_7400);
    d.settings(1, 1, 0, 1, 11);
    d.model({5, "Hips", "LimbNode"});
    d.connect(5, 0);
    for (int64_t i = 0; i < meshes; ++i) {
      const int64_t model = 10 + i, geometry = 20 + i, skin = 30 + i, cluster = 40 + i;
      d.model({model, i == 0 ? "***" : "Body" + std::to_string(i), "Mesh"});
      d.connect(model, 0);
      d.geometry(geometry, {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, -3});
      d.connect(geometry, model);
      d.skin(skin);
      d.connect(skin, geometry);
      d.cluster(cluster, {0, 1, 2}, {1, 1, 1});
      d.connect(cluster, skin);
      d.connect(5, cluster);
    }
    const auto material = [&](int64_t id, int64_t model, const std::string& diffuse, const std::string& normal) {
      d.material(id, "Mat" + std::to_string(id), {P("DiffuseColor", "Color", {D(0.2), D(0.4), D(0.6)})});
      d.connect(id, model);
      d.texture(id + 1, diffuse, diffuse);
      d.connectProperty(id + 1, id, "DiffuseColor");
      d.texture(id + 2, normal, normal);
      d.connectProperty(id + 2, id, "NormalMap");
    };
    if (meshes >= 3) {
      material(60, 11, "missing.png", "missing_normal.png");
      material(70, 12, "skin.ppm", "normal.ppm");
    }
    d.stack(900, "Idle");
    d.take("Idle", 0.0, 1.0);
    const std::string path = (dir_.path() / name).string();
    std::ofstream(path, std::ios::binary) << d.write();
    return path;
  }

  SkinVisualBridge load(bool useMaterials) {
    return SkinVisualBridge::fromFBX(app_.get(), &material_, path_, "/c", -1, 30.0f, 1.0f, useMaterials);
  }
  // The (texture, slot) pairs bound on mesh i's renderable.
  std::vector<std::pair<HX::Backend::Texture*, int>> textures(const SkinVisualBridge& bridge, size_t i) {
    return app_->getSceneRenderSystem().requireRegistration(*bridge.meshBindings().at(i).renderComponent).textures;
  }
  static int slots(const std::vector<std::pair<HX::Backend::Texture*, int>>& bound, int slot) {
    return int(std::count_if(bound.begin(), bound.end(), [&](const auto& b) { return b.second == slot; }));
  }

  HX::Test::TempDir dir_;
  std::string path_;
};

TEST_F(SkinVisualSyntheticCharacter, WithoutMaterialsMeshesTakeThePaletteAndTheWhiteFallback) {
  HX::Test::StreamCapture err(std::cerr);
  SkinVisualBridge bridge = load(false);
  ASSERT_EQ(bridge.meshBindings().size(), 5u);
  EXPECT_EQ(bridge.meshBindings()[0].prim.get()->getPath(), "/c/0_mesh_0");
  EXPECT_EQ(bridge.meshBindings()[4].prim.get()->getPath(), "/c/4_Body4");
  HX::Backend::Texture* fallback = textures(bridge, 0).at(0).first;
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->getWidth(), 1);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(bridge.meshBindings()[i].color, HX::Bridge::skinMeshPaletteColor(i)) << i;
    EXPECT_EQ(bridge.meshBindings()[i].prim.get()->getDisplayColorAlpha(), HX::Bridge::skinMeshPaletteColor(i));
    EXPECT_EQ(textures(bridge, i), (std::vector<std::pair<HX::Backend::Texture*, int>>{{fallback, 0}})) << i;
  }
}

TEST_F(SkinVisualSyntheticCharacter, MaterialsGiveColoursAndTheTexturesThatExist) {
  HX::Test::StreamCapture err(std::cerr);
  SkinVisualBridge bridge = load(true);
  ASSERT_EQ(bridge.meshBindings().size(), 5u);
  HX::Backend::Texture* fallback = textures(bridge, 0).at(0).first;
  EXPECT_EQ(bridge.meshBindings()[0].color, HX::Bridge::skinMeshPaletteColor(0)) << "no material: the palette";
  EXPECT_EQ(bridge.meshBindings()[1].color, glm::vec4(0.2f, 0.4f, 0.6f, 1.0f));
  // Missing files: the fallback and no normal map, without an error.
  EXPECT_EQ(textures(bridge, 1), (std::vector<std::pair<HX::Backend::Texture*, int>>{{fallback, 0}}));
  // Existing files: both loaded, the base colour at slot 0 and the normal map at 5.
  const auto bound = textures(bridge, 2);
  EXPECT_EQ(slots(bound, 0), 1);
  EXPECT_EQ(slots(bound, 5), 1);
  for (const auto& [texture, slot] : bound) EXPECT_NE(texture, fallback) << "slot " << slot;
  EXPECT_TRUE(bridge.remove());
  EXPECT_EQ(app_->getScene()->getPrimAtPath("/c"), nullptr);
}

// Another bind file: the meshes come from it, the motion from the first.
TEST_F(SkinVisualSyntheticCharacter, BindFileGivesTheMeshes) {
  HX::Test::StreamCapture err(std::cerr);
  const std::string two = write("two.fbx", 2);
  SkinVisualBridge bridge =
      SkinVisualBridge::fromFBXWithBind(app_.get(), &material_, path_, two, "/c", -1, 30.0f, 1.0f, true);
  EXPECT_EQ(bridge.meshBindings().size(), 2u);
  EXPECT_EQ(bridge.motion().numJoints(), HX::Asset::FBXLoader::loadMotion(path_, -1, 30.0f, 1.0f).numJoints());
}

// Hips > Head (turning a quarter about Z over the clip) > mesh "Hair": its
// first triangle is skinned to Hips, its second weighted by no cluster. The
// second moves rigidly with the mesh node, that is with Head, on the CPU
// skin and on the GPU alike.
class SkinVisualUnweighted : public SkinRenderTest {
 protected:
  static constexpr float kHairX = 0.5f, kHairY = 0.5f, kHeadY = 2.0f;

  std::string write() {
    using namespace HX::Test::FbxWriter;
    DocumentBuilder d(Format::BINARY_7500);
    d.settings(1, 1, 0, 1, 6);
    d.model({5, "Hips", "LimbNode"});
    d.connect(5, 0);
    d.model({6, "Head", "LimbNode", {0, kHeadY, 0}});
    d.connect(6, 5);
    d.model({10, "Hair", "Mesh", {kHairX, kHairY, 0}});
    d.connect(10, 6);
    d.geometry(20, {-2, -4, 0, 2, -4, 0, 0, -2, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0}, {0, 1, -3, 3, 4, -6});
    d.connect(20, 10);
    d.skin(30);
    d.connect(30, 20);
    // Hips at the origin; the mesh's bind global is its rest global.
    const std::vector<double> meshBind = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, kHairX, kHeadY + kHairY, 0, 1};
    d.cluster(40, {0, 1, 2}, {1, 1, 1}, meshBind, {});
    d.connect(40, 30);
    d.connect(5, 40);
    const int64_t layer = d.stack(900, "Nod");
    const std::vector<KeySpec> z = {{0.0, 0.0}, {1.0, 90.0}};
    const std::vector<KeySpec>* channels[3] = {nullptr, nullptr, &z};
    d.curveNode(910, layer, 6, "Lcl Rotation", {0, 0, 0}, channels);
    d.take("Nod", 0.0, 1.0);
    const std::string path = (dir_.path() / "hair.fbx").string();
    std::ofstream(path, std::ios::binary) << d.write();
    return path;
  }

  HX::Test::TempDir dir_;
};

TEST_F(SkinVisualUnweighted, VerticesNoClusterWeightsMoveWithTheMeshNodeOnBothPaths) {
  const std::string path = write();
  const int frame = 15;  // Head turned by 45 degrees
  const auto character = HX::Asset::FBXLoader::loadCharacter(path, 0, 0.0f, 1.0f);
  const auto& info = character.skinned_meshes.at(0);
  EXPECT_EQ(info.unweighted_vertex_count, 3);
  std::vector<HX::Animation::Transform> globals(size_t(character.motion.numJoints()));
  std::vector<Eigen::Quaternionf> scratch;
  character.motion.frameGlobalTransformsInto(frame, scratch, globals.data());
  std::vector<glm::mat4> jointMatrices;
  HX::Bridge::jointMatricesInto(globals, jointMatrices);
  const HX::Scene::SkinnedMeshData& sm = info.skinned_mesh_data;
  const HX::Scene::MeshData cpu = cpuSkinnedMesh(sm, sm.boneNodeIndices, sm.inverseBindMatrices, jointMatrices);

  // The file's placement: weighted vertices stay at their bind (Hips does not
  // move); the others at Head(t) x Hair x p.
  const float angle = float(M_PI / 4);
  const glm::mat3 turn(std::cos(angle), std::sin(angle), 0, -std::sin(angle), std::cos(angle), 0, 0, 0, 1);
  for (size_t v = 0; v < cpu.positions.size(); ++v) {
    const glm::vec3 p = sm.mesh.positions[v];
    const bool weighted = p.y < -1.0f;
    const glm::vec3 expected = weighted ? p + glm::vec3(kHairX, kHeadY + kHairY, 0)
                                        : glm::vec3(0, kHeadY, 0) + turn * (p + glm::vec3(kHairX, kHairY, 0));
    EXPECT_LT(glm::distance(cpu.positions[v], expected), 1e-5f) << "vertex " << v << (weighted ? "" : " (unweighted)");
  }

  SkinVisualBridge bridge = SkinVisualBridge::fromFBX(app_.get(), &material_, path, "/c", 0, 0.0f, 1.0f, false);
  bridge.applyTime(float(frame) / bridge.motion().fps(), false);
  const FrameDifference d = gpuAgainstCpuFrame(bridge, cpu);
  ASSERT_GT(d.interior, 500u) << "the mesh covers too little of the frame";
  EXPECT_LE(d.meanInterior, 2.0 / 255.0);
  EXPECT_LE(d.coverageMismatch, d.interior / 20) << "the silhouettes differ";
}

// A bone that stretches non-uniformly and turns over the clip: the palette
// applyTime hands the renderer is the motion's global matrices (rigid
// transform times shape deviation, blended between frames) times the
// inverse binds, the skin's matrices under a changing scale.
class SkinVisualStretchingBone : public HX::Test::BridgeAppTest {};

TEST_F(SkinVisualStretchingBone, PaletteCarriesTheMotionsShapeDeviations) {
  using namespace HX::Test::FbxWriter;
  HX::Test::TempDir dir;
  DocumentBuilder d(Format::ASCII_7500);
  d.settings(1, 1, 0, 1, 6);
  d.model({5, "Root", "Null"});
  d.connect(5, 0);
  d.model({6, "Arm", "LimbNode", {1, 0, 0}, {0, 0, 10}, {1, 0.5, 1}});
  d.connect(6, 5);
  d.model({10, "Body", "Mesh"});
  d.connect(10, 0);
  d.geometry(20, {1, 0, 0, 2, 0, 0, 1, 1, 0.5}, {0, 1, -3});
  d.connect(20, 10);
  d.skin(30);
  d.connect(30, 20);
  d.cluster(40, {0, 1, 2}, {1, 1, 1});
  d.connect(40, 30);
  d.connect(6, 40);
  const int64_t layer = d.stack(900, "Stretch");
  const std::vector<KeySpec> sx = {{0, 1}, {1, 2.5}}, rz = {{0, 10}, {1, 80}};
  const std::vector<KeySpec>* scaling[3] = {&sx, nullptr, nullptr};
  const std::vector<KeySpec>* rotation[3] = {nullptr, nullptr, &rz};
  d.curveNode(1000, layer, 6, "Lcl Scaling", {1, 0.5, 1}, scaling);
  d.curveNode(1010, layer, 6, "Lcl Rotation", {0, 0, 10}, rotation);
  d.take("Stretch", 0.0, 1.0);
  const std::string path = (dir.path() / "stretch.fbx").string();
  std::ofstream(path, std::ios::binary) << d.write();

  SkinVisualBridge bridge = SkinVisualBridge::fromFBX(app_.get(), &material_, path, "/c", 0, 30.0f, 1.0f, false);
  const HX::Animation::SkeletonMotion& motion = bridge.motion();
  ASSERT_TRUE(motion.hasShapeDeviations());
  const SkinVisualBridge::MeshBinding& binding = bridge.meshBindings().at(0);
  const auto paletteNear = [&](const std::vector<Eigen::Matrix4f>& globals) {
    for (size_t k = 0; k < binding.jointIndices.size(); ++k) {
      const Eigen::Matrix4f expected =
          globals[size_t(binding.jointIndices[k])] * HX::Test::toEigen(binding.inverseBindMatrices)[k];
      const Eigen::Matrix4f actual = HX::Test::toEigen(binding.skinningMatrices)[k];
      if (!actual.isApprox(expected, 1e-5f)) return false;
    }
    return true;
  };
  for (const int frame : {0, 12, 30}) {
    bridge.applyTime(float(frame) / motion.fps(), false);
    EXPECT_TRUE(paletteNear(HX::Test::frameGlobalMatrices(motion, frame))) << "frame " << frame;
  }
  // Between frames: the sampled pose times the deviations blended as it is.
  const float time = 12.5f / motion.fps();
  const std::vector<HX::Animation::Transform> rigid = bridge.applyTime(time, false).computeGlobalTransforms();
  std::vector<HX::Animation::ShapeDeviation> deviations;
  motion.sampleShapeDeviationsInto(time, false, deviations);
  std::vector<Eigen::Matrix4f> globals, rigidGlobals;
  for (size_t j = 0; j < rigid.size(); ++j) {
    globals.push_back(HX::Animation::deformedGlobalMatrix(rigid[j], deviations[j]));
    rigidGlobals.push_back(HX::Animation::rigidGlobalMatrix(rigid[j]));
  }
  EXPECT_TRUE(paletteNear(globals));
  EXPECT_FALSE(paletteNear(rigidGlobals)) << "the stretch is what a rigid joint cannot hold";
}

}  // namespace
