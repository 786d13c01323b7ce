// Drops the engine's own quadruped (or any URDF, MJCF or USD robot given on the
// command line) onto the ground and holds its zero pose with the joint drives.
// By default it runs headless and writes PNGs of the view at 0, 0.5, 1 and 2
// simulated seconds to tmp/demo; with --window it opens the editor on the
// simulated robot instead, interactive until the window is closed.
//
//   hx_robot_demo [robot.urdf|robot.xml|robot.usd[ac]] [--until <seconds>] [--out <directory>]
//   hx_robot_demo --window [robot.urdf|robot.xml|robot.usd[ac]]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "examples/robot_demo/robot_demo_app.h"
#include "examples/robot_demo/robot_viewer_app.h"

namespace {

constexpr const char* kUsage =
    "usage: hx_robot_demo [robot.urdf|robot.xml|robot.usd[ac]] [--until <seconds>] [--out <directory>]\n"
    "       hx_robot_demo --window [robot.urdf|robot.xml|robot.usd[ac]]\n";

}  // namespace

int main(int argc, char** argv) {
  HX::Examples::RobotDemoOptions options;
  options.urdfPath = HX::Examples::defaultRobotPath();
  bool window = false;
  bool captures = false;  // --until or --out given
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--window") {
        window = true;
      } else if ((arg == "--until" || arg == "--out") && i + 1 < argc) {
        captures = true;
        const std::string value = argv[++i];
        if (arg == "--out") {
          options.outputDirectory = value;
          continue;
        }
        const double until = std::stod(value);
        std::erase_if(options.captureTimes, [until](double t) { return t > until; });
        if (options.captureTimes.empty()) throw std::invalid_argument("--until must be at least 0: " + value);
      } else if (!arg.empty() && arg[0] != '-') {
        options.urdfPath = arg;
      } else {
        fmt::print(stderr, "{}", kUsage);
        return 2;
      }
    }
    if (window && captures) {
      fmt::print(stderr, "hx_robot_demo: --window shows the robot; --until and --out are for the PNGs\n{}", kUsage);
      return 2;
    }
    if (window) {
      HX::Examples::runRobotViewer({options.urdfPath});
    } else {
      HX::Examples::runRobotDemo(options);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "hx_robot_demo: {}\n", e.what());
    return 1;
  }
  return 0;
}
