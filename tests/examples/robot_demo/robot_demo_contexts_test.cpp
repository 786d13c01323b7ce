// The demo program renders the same pictures whichever context it gets: run
// once without a display (a windowless EGL context, no X server anywhere) and
// once on an X server (a hidden GLX window), its PNGs agree within the
// golden-image tolerance.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "gl_test_context.h"
#include "golden_image.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string logOf(const fs::path& out) {
  std::ifstream in(out.string() + ".log");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the demo up to 0.5 s into `out`; its exit status. `prefix` goes
// before the command (for example an `env -u` list).
int runDemo(const std::string& prefix, const fs::path& out) {
  const std::string command = prefix + " '" HX_ROBOT_DEMO_BINARY "' --until 0.5 --out '" + out.string() + "' > '" +
                              (out.string() + ".log") + "' 2>&1";
  return std::system(command.c_str());
}

TEST(RobotDemoProgram, PicturesAgreeWithoutADisplayAndOnAnXServer) {
  std::string error;
  ASSERT_TRUE(HX::Test::ensureDisplay(&error)) << error;  // DISPLAY now names a server
  HX::Test::TempDir dir;
  const fs::path windowless = dir.path() / "windowless";
  const fs::path onX = dir.path() / "x11";
  ASSERT_EQ(runDemo("env -u DISPLAY -u WAYLAND_DISPLAY", windowless), 0) << logOf(windowless);
  ASSERT_EQ(runDemo("env -u WAYLAND_DISPLAY", onX), 0) << logOf(onX);
  for (const char* name : {"robot_0.0s.png", "robot_0.5s.png"}) {
    const HX::Test::Image8 a = HX::Test::readPng((windowless / name).string());
    const HX::Test::Image8 b = HX::Test::readPng((onX / name).string());
    ASSERT_FALSE(a.rgba.empty()) << name;
    ASSERT_FALSE(b.rgba.empty()) << name;
    const HX::Test::GoldenResult same = HX::Test::compareImages(a, b, std::string("robot_demo_contexts_") + name);
    EXPECT_TRUE(same.passed) << same.message;
  }
}

}  // namespace
