// hx_robot_demo's command line: what it refuses and how it says so. Each
// refusal names the option and the value (or the file) and comes before the
// App makes a window or an OpenGL device: the program prints that one line
// (and the usage, for a command line it cannot run) and nothing else.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "examples/robot_demo/robot_demo_options.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using HX::Examples::kRobotDemoUsage;

struct ProgramRun {
  int status = -1;
  std::string output;  // standard output and error
};

// The program with `args` (each single-quoted), without a display.
ProgramRun runProgram(const std::string& args) {
  HX::Test::TempDir dir;
  const fs::path log = dir.path() / "log";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" HX_ROBOT_DEMO_BINARY "' " + args + " --out '" +
                              (dir.path() / "out").string() + "' > '" + log.string() + "' 2>&1";
  ProgramRun run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  EXPECT_FALSE(fs::exists(dir.path() / "out")) << "the program started: " << run.output;
  return run;
}

struct RefusalCase {
  const char* name;
  std::string args;
  int status;
  std::string output;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RobotDemoRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RobotDemoRefusals, NameTheOptionAndValueBeforeAnythingIsMade) {
  const RefusalCase& c = GetParam();
  const ProgramRun run = runProgram(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.output, c.output);
}

const std::string kUsage = kRobotDemoUsage;

INSTANTIATE_TEST_SUITE_P(
    Program, RobotDemoRefusals,
    ::testing::Values(
        RefusalCase{"UntilNotANumber", "--until abc", 2,
                    "hx_robot_demo: --until expects a number of seconds, got 'abc'\n" + kUsage},
        RefusalCase{"UntilOverflows", "--until 1e400", 2,
                    "hx_robot_demo: --until expects a number of seconds, got '1e400'\n" + kUsage},
        RefusalCase{"UntilWithUnit", "--until 2s", 2,
                    "hx_robot_demo: --until expects a number of seconds, got '2s'\n" + kUsage},
        RefusalCase{"UntilNegative", "--until -1", 2,
                    "hx_robot_demo: --until expects at least 0 seconds, got '-1'\n" + kUsage},
        RefusalCase{"UnknownOption", "--fast", 2, "hx_robot_demo: unknown option '--fast'\n" + kUsage},
        RefusalCase{"MissingRobot", "/no/such/robot.urdf", 1, "hx_robot_demo: no such robot file: /no/such/robot.urdf\n"},
        RefusalCase{"OtherKindOfFile", "'" HX_ROBOT_DEMO_BINARY "'", 1,
                    "hx_robot_demo: " HX_ROBOT_DEMO_BINARY
                    ": not a robot file the demo reads: URDF (.urdf), MJCF (.xml) or UsdPhysics USD (.usd, .usda, "
                    ".usdc)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without --out (the viewer takes none), so run by hand.
TEST(RobotDemoProgram, WindowWithoutADisplaySaysHowToRunWithoutOne) {
  std::string output;
  FILE* pipe = popen("env -u DISPLAY -u WAYLAND_DISPLAY '" HX_ROBOT_DEMO_BINARY "' --window 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  const int raw = pclose(pipe);
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << raw;
  EXPECT_EQ(output,
            "hx_robot_demo: --window shows the robot in a window, which needs a display: DISPLAY is not set; "
            "without --window the demo writes PNGs\n");
}

TEST(RobotDemoCommand, ReadsTheRobotTimesAndFolder) {
  const auto command = HX::Examples::parseRobotDemoCommand({"robot.xml", "--until", "0.75", "--out", "pictures"});
  EXPECT_FALSE(command.window);
  EXPECT_EQ(command.options.urdfPath, "robot.xml");
  EXPECT_EQ(command.options.outputDirectory, "pictures");
  EXPECT_EQ(command.options.captureTimes, (std::vector<double>{0.0, 0.5}));
  EXPECT_TRUE(HX::Examples::parseRobotDemoCommand({"--window"}).window);
}

}  // namespace
