// The robot demo end to end: a headless App simulating a robot and writing
// PNGs of it, on the shipped quadruped and on the corpus's solo12; where the
// robot starts (its lowest point just above the ground, whatever the file's
// root pose; a robot jointed to the world where its file holds it) and how
// the first frame shows it, on robots the tests write.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "app/app.h"
#include "examples/robot_demo/robot_demo_app.h"
#include "gl_test_context.h"
#include "robot_fixtures.h"
#include "scene/prim.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace HX::Test::RobotFixtures;

// The demo reads the shipped assets. The GL libraries are loaded by a first
// context and pinned before the demo's App unloads them, so sanitizer
// reports can name them.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(HX::Test::ensureGlfw(&error)) << error;
    HX::Test::GLTestWindow first;
    HX::Test::pinGlLibraries();
  }
};

struct DemoCase {
  const char* name;
  std::string urdf;  // relative to the source folder; empty for the shipped robot
};

// Case tables print as their names (in test lists and failures).
template <typename Case>
void printCase(const Case& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const DemoCase& c, std::ostream* os) { printCase(c, os); }

class RobotDemo : public DemoTest, public ::testing::WithParamInterface<DemoCase> {};

// Half a simulated second: the captures at 0 and 0.5 s, full size, each
// showing more than one colour (robot, ground and sky, not a cleared frame).
TEST_P(RobotDemo, WritesFullSizePicturesOfTheRobot) {
  const DemoCase& c = GetParam();
  HX::Examples::RobotDemoOptions options;
  options.urdfPath = c.urdf.empty() ? HX::Examples::defaultRobotPath() : c.urdf;
  if (!fs::exists(options.urdfPath)) GTEST_SKIP() << options.urdfPath << " is not there (corpus missing)";
  HX::Test::TempDir out;
  options.outputDirectory = (out.path() / "demo").string();
  options.captureTimes = {0.0, 0.5};

  testing::internal::CaptureStdout();
  const std::vector<std::string> written = HX::Examples::runRobotDemo(options);
  const std::string printed = testing::internal::GetCapturedStdout();
  const std::vector<std::string> expected = {options.outputDirectory + "/robot_0.0s.png",
                                             options.outputDirectory + "/robot_0.5s.png"};
  ASSERT_EQ(written, expected);
  for (const std::string& path : expected) EXPECT_NE(printed.find(path + "\n"), std::string::npos) << printed;

  int w = 0, h = 0, channels = 0;
  stbi_uc* rgb = stbi_load(written.back().c_str(), &w, &h, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  size_t differing = 0;
  for (size_t i = 3; i < static_cast<size_t>(w) * h * 3; i += 3) differing += rgb[i] != rgb[0] || rgb[i + 1] != rgb[1];
  stbi_image_free(rgb);
  EXPECT_GT(differing, static_cast<size_t>(w) * h / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Robots, RobotDemo,
    ::testing::Values(DemoCase{"ShippedQuadruped", ""},
                      DemoCase{"Solo12", "../shared/corpus/urdf/solo12/example-robot-data/robots/solo_description/"
                                         "robots/solo12.urdf"}),
    [](const auto& info) { return std::string(info.param.name); });

// A headless Z-up App at the demo's size with one robot scene, loaded and
// framed as the demo and the viewer do.
struct DemoScene {
  explicit DemoScene(const std::string& robotPath) {
    app.initialize(1280, 720, /*hideUI=*/true, HX::UpAxis::Z, HX::Backend::BackendType::OPENGL,
                   HX::Scene::BackendType::NATIVE, /*headless=*/true);
    HX::Test::pinGlLibraries();
    robot.load(app, robotPath);
    robot.frameCamera(app);
  }
  // World z of the lowest vertex of the robot's meshes as they are now.
  float lowestVisible() {
    float lowest = INFINITY;
    for (HX::Scene::Prim* prim : robot.visual().renderPrims()) {
      const glm::mat4 world = prim->computeWorldMatrix();
      for (const glm::vec3& p : prim->getMeshData()->positions) {
        lowest = std::min(lowest, (world * glm::vec4(p, 1.0f)).z);
      }
    }
    return lowest;
  }
  glm::vec3 root() {
    const std::vector<float> p = robot.articulation().getRootPositionFlat();
    return {p[0], p[1], p[2]};
  }

  HX::App app;
  HX::Examples::RobotScene robot;
};

struct StartCase {
  const char* name;
  std::string file;  // name: its extension picks the importer
  std::string text;
  glm::vec3 root;       // where the root starts, m
  glm::quat rotation;   // and how it is turned (w, x, y, z)
  float lowestVisible;  // m above the ground: the clearance, or more where a collision shape reaches lower
};

void PrintTo(const StartCase& c, std::ostream* os) { printCase(c, os); }

class RobotStart : public DemoTest, public ::testing::WithParamInterface<StartCase> {};

// The robot starts in its zero pose with the file's root pose lifted as a
// whole until its lowest point (of what shows and of what collides) is 1 cm
// above the ground, and falls onto the ground from there: never thrown up
// by legs started inside it.
TEST_P(RobotStart, LowestPointStartsAtTheClearanceWhateverTheFilesRootPose) {
  const StartCase& c = GetParam();
  HX::Test::TempDir dir;
  DemoScene scene(writeRobot(dir, c.file, c.text).string());

  const glm::vec3 root = scene.root();
  EXPECT_NEAR(root.x, c.root.x, 1e-4f);
  EXPECT_NEAR(root.y, c.root.y, 1e-4f);
  EXPECT_NEAR(root.z, c.root.z, 1e-4f);
  const std::vector<float> q = scene.robot.articulation().getRootRotationFlat();  // x, y, z, w
  EXPECT_GT(std::abs(glm::dot(glm::quat(q[3], q[0], q[1], q[2]), c.rotation)), 1.0f - 1e-5f);
  EXPECT_NEAR(scene.lowestVisible(), c.lowestVisible, 1e-4f);

  float highest = root.z;
  for (int i = 0; i < 30; ++i) {  // half a second
    scene.robot.step();
    highest = std::max(highest, scene.root().z);
  }
  EXPECT_LT(highest, root.z + 0.01f) << "the robot was thrown up from the ground";
  EXPECT_GT(scene.lowestVisible(), -0.02f) << "the robot sank into the ground";
}

const glm::quat kUpright(1.0f, 0.0f, 0.0f, 0.0f);

INSTANTIATE_TEST_SUITE_P(
    Robots, RobotStart,
    ::testing::Values(
        // The file stands it on the ground: it starts 1 cm higher.
        StartCase{"MjcfRootBodyAt1p1", "tall.xml", tallFigure("0 0 1.1", "1 0 0 0"), {0.0f, 0.0f, 1.11f}, kUpright,
                  0.01f},
        // Off centre, sunk 0.2 m and turned a quarter about z in the file:
        // x, y and the turn are kept, the height is the standing one.
        StartCase{"MjcfRootBodyOffCentreSunkAndTurned", "turned.xml",
                  tallFigure("0.5 -0.3 0.9", "0.7071068 0 0 0.7071068"), {0.5f, -0.3f, 1.11f},
                  glm::quat(0.7071068f, 0.0f, 0.0f, 0.7071068f), 0.01f},
        // A URDF's root is at the origin: it is raised by its depth below
        // it, the collision box's, which reaches 0.1 m below what shows.
        StartCase{"UrdfWhoseCollisionReachesBelowItsVisual", "leg.urdf", kUrdfLeg, {0.0f, 0.0f, 0.56f}, kUpright,
                  0.11f},
        // A USD stage goes through the UsdPhysics importer (any case of
        // its extension), its root at the stage's origin.
        StartCase{"UsdStage", "arm.USDA", kUsdArm, {0.0f, 0.0f, 0.21f}, kUpright, 0.01f}),
    [](const auto& info) { return std::string(info.param.name); });

struct JointedCase {
  const char* name;
  std::string file;
  std::string text;
  glm::vec3 root;  // where the file holds the root, m
  float ground;    // the ground's height, m
  bool falls;      // whether the root comes down onto the ground, else it stays
};

void PrintTo(const JointedCase& c, std::ostream* os) { printCase(c, os); }

class RobotJointedToTheWorld : public DemoTest, public ::testing::WithParamInterface<JointedCase> {};

// A robot whose root has joints of its own starts in its zero pose where
// its file holds it: nothing lifts it, the world anchor of its joints stays.
// The ground is at z = 0 unless the robot reaches lower than 1 cm above it,
// then 1 cm below the robot's lowest point. Over half a second the drives
// hold every joint but the root's: a cart-pole's cart and an arm on the
// floor stay where they are, a hopper comes down onto the ground on its foot
// and stands; a reset puts the root back.
TEST_P(RobotJointedToTheWorld, StartsWhereItsFileHoldsIt) {
  const JointedCase& c = GetParam();
  HX::Test::TempDir dir;
  DemoScene scene(writeRobot(dir, c.file, c.text).string());
  HX::Articulation& robot = scene.robot.articulation();
  const glm::vec3 root = scene.root();
  EXPECT_NEAR(glm::distance(root, c.root), 0.0f, 1e-4f);
  EXPECT_NEAR(scene.robot.groundHeight(), c.ground, 1e-4f);
  EXPECT_NEAR(scene.app.getScene()->getPrimAtPath("/ground")->computeWorldMatrix()[3].z, c.ground, 1e-6f);
  EXPECT_GE(scene.lowestVisible(), c.ground + 0.01f - 1e-4f);

  for (int i = 0; i < 30; ++i) scene.robot.step();
  const glm::vec3 after = scene.root();
  if (c.falls) {
    EXPECT_LT(after.z, root.z - 0.2f) << "the hopper did not come down";
    EXPECT_GT(scene.lowestVisible(), c.ground - 0.02f) << "the hopper sank into the ground";
  } else {
    EXPECT_LT(glm::distance(after, root), 1e-3f) << "the root left where its file holds it";
  }
  const std::vector<float> q = robot.getDofPositions();
  for (size_t d = 0; d < q.size(); ++d) {
    if (robot.articulationTemplate()->dofs[d].linkIndex > 0) {
      EXPECT_NEAR(q[d], 0.0f, 0.05f) << "DOF " << d;
    }
  }
  scene.robot.reset();
  EXPECT_NEAR(glm::distance(scene.root(), c.root), 0.0f, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(
    Robots, RobotJointedToTheWorld,
    ::testing::Values(JointedCase{"CartPole", "cartpole.xml", kCartPole, {0.0f, 0.0f, 1.0f}, 0.0f, false},
                      JointedCase{"ArmOnTheFloor", "arm.xml", kFloorArm, {0.0f, 0.0f, 0.0f}, -0.03f, false},
                      JointedCase{"PlanarHopper", "hopper.xml", kPlanarHopper, {0.0f, 0.0f, 0.8f}, 0.0f, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A file of any other kind is refused before anything is read, naming the
// kinds the demo reads (a stage was once read as URDF: "XML error ...").
TEST(RobotFiles, OtherExtensionsAreRefusedNamingTheKindsRead) {
  for (const char* path : {"robot.obj", "robot", "robot.sdf"}) {
    try {
      HX::Examples::loadRobotDescription(path);
      ADD_FAILURE() << path << " was read";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string(path) + ": not a robot file the demo reads: URDF (.urdf), MJCF "
                                                               "(.xml) or UsdPhysics USD (.usd, .usda, .usdc)");
    }
  }
}

// ---- the first frame ----

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // top row first
  const uint8_t* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The rows and columns of the image that hold a pixel `isRobot` accepts, and
// whether one is on the image's border.
struct Extent {
  int top = -1, bottom = -1, left = -1, right = -1;
  bool onBorder = false;
};

template <typename IsRobot>
Extent extentOf(const Pixels& image, IsRobot isRobot) {
  Extent e;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!isRobot(image.at(x, y))) continue;
      if (e.top < 0) e.top = y;
      e.bottom = y;
      e.left = e.left < 0 ? x : std::min(e.left, x);
      e.right = std::max(e.right, x);
      e.onBorder = e.onBorder || x == 0 || y == 0 || x == image.width - 1 || y == image.height - 1;
    }
  }
  return e;
}

// The demo's own first picture of the tall figure whose file stands it at
// pos 0 0 1.1: it stands on its feet (the blue legs and feet show, below
// the red torso, not under the ground) and is seen whole, reaching into the
// image's top and bottom fifths and touching none of its edges.
TEST_F(DemoTest, FirstPictureShowsATallRobotStandingAndWhole) {
  HX::Test::TempDir dir;
  HX::Examples::RobotDemoOptions options;
  options.urdfPath = writeRobot(dir, "tall.xml", tallFigure("0 0 1.1", "1 0 0 0")).string();
  options.outputDirectory = (dir.path() / "demo").string();
  options.captureTimes = {0.0};
  testing::internal::CaptureStdout();
  const std::vector<std::string> written = HX::Examples::runRobotDemo(options);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(written.size(), 1u);

  Pixels image;
  int channels = 0;
  stbi_uc* rgb = stbi_load(written.front().c_str(), &image.width, &image.height, &channels, 3);
  ASSERT_NE(rgb, nullptr);
  image.rgb.assign(rgb, rgb + static_cast<size_t>(image.width) * image.height * 3);
  stbi_image_free(rgb);

  const Extent torso = extentOf(image, isFixtureRed);
  const Extent legs = extentOf(image, isFixtureBlue);
  ASSERT_GE(torso.top, 0) << "no torso in the picture";
  ASSERT_GE(legs.top, 0) << "no legs in the picture: they started under the ground";
  EXPECT_GT(legs.bottom, torso.bottom) << "the feet are not below the torso";
  const Extent robot = extentOf(image, [](const uint8_t* p) { return isFixtureRed(p) || isFixtureBlue(p); });
  EXPECT_LT(robot.top, image.height / 5) << "the robot reaches no higher than " << robot.top;
  EXPECT_GT(robot.bottom, image.height * 4 / 5) << "the robot reaches no lower than " << robot.bottom;
  EXPECT_FALSE(robot.onBorder) << "the robot runs out of the picture";
}

struct FramingCase {
  const char* name;
  std::string file;  // a fixture's name, a path under the corpus, or empty for the shipped robot
  std::string text;  // the fixture's text, empty for the others
};

void PrintTo(const FramingCase& c, std::ostream* os) { printCase(c, os); }

class RobotFraming : public DemoTest, public ::testing::WithParamInterface<FramingCase> {};

// The first frame, the ground hidden and the sky black so that every lit
// pixel is the robot's: the robot is whole in it (no pixel on its border)
// and fills it closely (along the image's width or its height, half of it
// or more).
TEST_P(RobotFraming, FirstFrameShowsTheRobotWholeAndClose) {
  const FramingCase& c = GetParam();
  HX::Test::TempDir dir;
  std::string path = c.file.empty() ? HX::Examples::defaultRobotPath() : c.file;
  if (!c.text.empty()) {
    path = writeRobot(dir, c.file, c.text).string();
  } else if (!c.file.empty()) {
    const auto corpus = HX::Test::corpusRoot();
    if (!corpus) GTEST_SKIP() << "the corpus is not beside the checkout";
    path = (*corpus / c.file).string();
  }
  DemoScene scene(path);
  scene.app.getScene()->getPrimAtPath("/ground")->setVisible(false);
  scene.app.getRenderer().backgroundSettings.backgroundColor = {0.0f, 0.0f, 0.0f, 1.0f};
  scene.app.renderFrameOnce();
  Pixels image{scene.app.getSceneWidth(), scene.app.getSceneHeight(), scene.app.readRgbPixels(true)};
  ASSERT_EQ(image.rgb.size(), static_cast<size_t>(image.width) * image.height * 3);

  const Extent robot = extentOf(image, [](const uint8_t* p) { return std::max({p[0], p[1], p[2]}) > 16; });
  ASSERT_GE(robot.top, 0) << "no robot in the frame";
  EXPECT_FALSE(robot.onBorder) << "the robot runs out of the frame";
  const float across = static_cast<float>(robot.right - robot.left + 1) / image.width;
  const float up = static_cast<float>(robot.bottom - robot.top + 1) / image.height;
  EXPECT_GE(std::max(across, up), 0.5f) << "the robot is small in the frame: " << across << " of its width, " << up
                                        << " of its height";
}

INSTANTIATE_TEST_SUITE_P(
    Robots, RobotFraming,
    ::testing::Values(FramingCase{"ShippedQuadruped", "", ""}, FramingCase{"WideBar", "bar.xml", kWideBar},
                      FramingCase{"TallFigure", "tall.xml", tallFigure("0 0 1.1", "1 0 0 0")},
                      FramingCase{"CartPoleJointedToTheWorld", "cartpole.xml", kCartPole},
                      FramingCase{"PlanarHopperJointedToTheWorld", "hopper.xml", kPlanarHopper},
                      FramingCase{"BoosterT1", "mjcf/booster_t1/t1.xml", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
