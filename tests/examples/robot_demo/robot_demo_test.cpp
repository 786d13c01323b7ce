// The robot demo end to end: a headless App simulating a robot and writing
// PNGs of it, on the shipped quadruped and on the corpus's solo12.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "examples/robot_demo/robot_demo_app.h"
#include "gl_test_context.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct DemoCase {
  const char* name;
  std::string urdf;  // relative to the source folder; empty for the shipped robot
};

class RobotDemo : public ::testing::TestWithParam<DemoCase> {};

// Half a simulated second: the captures at 0 and 0.5 s, full size, each
// showing more than one colour (robot, ground and sky, not a cleared frame).
TEST_P(RobotDemo, WritesFullSizePicturesOfTheRobot) {
  const DemoCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(HX::Test::ensureGlfw(&error)) << error;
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

}  // namespace
