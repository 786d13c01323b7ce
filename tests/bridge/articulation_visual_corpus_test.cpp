// Real robots (the shared corpus) put into a scene: counts, prim types, the
// zero pose against forward kinematics, and body names that are not prim-safe.

#include <filesystem>

#include <gtest/gtest.h>

#include "animation/skeleton_state.h"
#include "bridge/articulation_visual_bridge.h"
#include "bridge_test_robots.h"
#include "scene/articulation_binding_component.h"
#include "scene/native_scene.h"
#include "tests/scene/scene_test_helpers.h"

namespace HX::Bridge {
namespace {

using Scene::Prim;
using Scene::PrimType;

// Loads robot description files from the shared corpus and checks the prims they turn into. The
// parameterized test picks an importer by file extension, instantiates the asset into a scene the
// fixture owns, and compares each body prim's world matrix with the transforms computed by the
// bridge's own skeleton state. The plain tests below it cover split visuals, a body with nothing
// to draw, and an importer error that must leave the scene empty. Each test first obtains the
// corpus root through the macro, since all file paths are built on it.
struct RobotCase {
  const char* name;
  const char* file;  // under the corpus root; ".xml" files are MJCF
  // The counts are checked separately because they can differ: an unsplit body with two visuals
  // adds two to visuals but one to renderPrims.
  int bodies, visuals, renderPrims;
};

class CorpusRobot : public ::testing::TestWithParam<RobotCase> {
 protected:
  ArticulationVisualBridgeAsset load(const std::filesystem::path& corpus) {
    HX::Test::StreamCapture quiet(std::cout), warnings(std::cerr);
    const std::filesystem::path path = corpus / GetParam().file;
    // The conditional yields one function pointer, so both importers must keep the same signature.
    // An extension that is not exactly ".xml" goes to the URDF importer.
    const auto factory = path.extension() == ".xml" ? &ArticulationVisualBridgeAsset::fromMJCF
                                                    : &ArticulationVisualBridgeAsset::fromURDF;
    ArticulationVisualBridgeAsset asset = factory(path.string(), 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);
    EXPECT_EQ(asset.assetPath, path.string());
    return asset;
  }
  ArticulationVisualBridge instantiate(const ArticulationVisualBridgeAsset& asset, const std::string& path,
                                       bool split) {
    HX::Test::StreamCapture quiet(std::cout);
    return asset.instantiate(&scene, path, "", split);
  }
  // A member rather than a local of the test body, so it outlives the bridge there, whose prim
  // pointers lead into this scene.
  Scene::NativeScene scene;
};

TEST_P(CorpusRobot, InstantiatesEveryBodyAtItsForwardKinematicsPose) {
  HX_REQUIRE_CORPUS(corpus);
  const RobotCase& c = GetParam();
  const ArticulationVisualBridgeAsset asset = load(corpus);
  // Stops the test on a mismatch, because the loop below indexes bodies and transforms up to
  // c.bodies.
  ASSERT_EQ(asset.numBodies(), c.bodies);
  EXPECT_EQ(int(asset.visualGeomAssets.size()), c.visuals);
  for (const auto& visual : asset.visualGeomAssets) EXPECT_FALSE(visual.mesh->positions.empty());

  const ArticulationVisualBridge bridge = instantiate(asset, "/robot", false);
  EXPECT_EQ(int(bridge.renderPrims().size()), c.renderPrims);
  // No joint has been set, so this is the zero pose. The asset was loaded at scale 1, so the
  // translations compare directly; another scale would have to be multiplied in.
  const std::vector<Animation::Transform> fk = bridge.fk.state.computeGlobalTransforms();
  for (int i = 0; i < c.bodies; ++i) {
    Prim* prim = bridge.bodyPrim(i);
    // Bodies sit flat under the root instead of nesting like the skeleton, so each prim has to
    // carry its full pose relative to the root.
    EXPECT_EQ(prim->getParent()->getPath(), "/robot") << prim->getPath();
    EXPECT_EQ(prim->getArticulationBindingComponent()->bodyName(), asset.desc.skeleton_tree->nodeName(i));
    const Animation::Transform& g = fk[size_t(i)];
    Eigen::Matrix4f expected = Eigen::Matrix4f::Identity();
    expected.topLeftCorner<3, 3>() = g.rotation.toRotationMatrix();
    expected.topRightCorner<3, 1>() = g.translation;
    // Filled element by element because the index order differs: GLM takes the column first, Eigen
    // the row.
    glm::mat4 e;
    for (int col = 0; col < 4; ++col)
      for (int row = 0; row < 4; ++row) e[col][row] = expected(row, col);
    EXPECT_LT(HX::Test::maxAbsDifference(prim->computeWorldMatrix(), e), 1e-5f) << prim->getPath();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorpusRobot,
    ::testing::Values(RobotCase{"Solo12", "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf", 17,
                                17, 17},
                      // Nine mesh visuals and two box visuals (the finger pads).
                      RobotCase{"Robotiq2f140",
                                "urdf/robotiq_2f_140/robotiq_2f_140_gripper_visualization/urdf/"
                                "robotiq_arg2f_140_model.urdf",
                                11, 11, 11},
                      RobotCase{"Robotiq2f85", "mjcf/robotiq_2f85/2f85.xml", 14, 14, 14}),
    [](const auto& info) { return std::string(info.param.name); });

// Solo12 has one visual per body, which shows that split mode moves even a single visual into a
// child prim.
TEST(CorpusRobots, Solo12BodiesAreMeshesOrSplitIntoOneVisualEach) {
  HX_REQUIRE_CORPUS(corpus);
  HX::Test::StreamCapture quiet(std::cout);
  const ArticulationVisualBridgeAsset asset = ArticulationVisualBridgeAsset::fromURDF(
      (corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf").string(), 1.0f, "DFS",
      Utils::CoordinateSystem::Z_UP_X_FORWARD);
  Scene::NativeScene scene;
  const ArticulationVisualBridge whole = asset.instantiate(&scene, "/whole", "", false);
  const ArticulationVisualBridge split = asset.instantiate(&scene, "/split", "", true);
  ASSERT_EQ(whole.numBodies(), 17);
  for (int i = 0; i < 17; ++i) {
    EXPECT_EQ(whole.bodyPrim(i)->getType(), PrimType::MESH);
    EXPECT_EQ(split.bodyPrim(i)->getType(), PrimType::XFORM);
    Prim* visual = split.bodyPrim(i)->getChild("visual_0");
    ASSERT_NE(visual, nullptr) << split.bodyPrim(i)->getPath();
    EXPECT_EQ(visual->getType(), PrimType::MESH);
  }
  // 17 and not 34: the body XFORMs of a split instance are not render prims, only their visual
  // children are.
  EXPECT_EQ(split.renderPrims().size(), 17u);
}

// simple_humanoid's root "base_link" has neither visual nor collision; only
// "BODY" has shapes (no visual: its collision shapes are shown).
TEST(CorpusRobots, BodyWithoutVisualOrCollisionIsAnXform) {
  HX_REQUIRE_CORPUS(corpus);
  HX::Test::StreamCapture quiet(std::cout);
  Scene::NativeScene scene;
  const ArticulationVisualBridge bridge = ArticulationVisualBridge::fromURDF(
      (corpus / "urdf/simple_humanoid/example-robot-data/robots/simple_humanoid_description/urdf/simple_humanoid.urdf")
          .string(),
      &scene, "/humanoid", 1.0f, "DFS", "", Utils::CoordinateSystem::Z_UP_X_FORWARD);
  Prim* base = scene.getPrimAtPath("/humanoid/base_link");
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->getType(), PrimType::XFORM);
  Prim* body = scene.getPrimAtPath("/humanoid/BODY");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->getType(), PrimType::MESH);
  // The one entry is BODY's mesh; base_link adds none.
  EXPECT_EQ(bridge.renderPrims().size(), 1u);
}

// wx250s names its links "/base_link" and so on (covered with those names by
// the instance tests), but its gripper joint is "continuous", which the URDF
// importer refuses: the bridge passes the importer's error through and
// writes nothing.
TEST(CorpusRobots, Wx250sImporterErrorPassesThroughBeforeAnyPrim) {
  HX_REQUIRE_CORPUS(corpus);
  HX::Test::StreamCapture quiet(std::cout), warnings(std::cerr);
  Scene::NativeScene scene;
  const std::string file = (corpus / "urdf/wx250s/interbotix_descriptions/urdf/wx250s.urdf").string();
  EXPECT_EQ(Scene::Test::messageOf([&] {
              ArticulationVisualBridge::fromURDF(file, &scene, "/arm", 1.0f, "DFS", "",
                                                 Utils::CoordinateSystem::Z_UP_X_FORWARD);
            }),
            "Failed to load URDF file: " + file + ": URDF joint 'gripper' has unsupported type 'continuous'");
  // Counting the children of the scene root also catches an "/arm" prim left behind with no bodies
  // below it.
  EXPECT_EQ(scene.getRootPrim()->getChildCount(), 0u);
}

}  // namespace
}  // namespace HX::Bridge
