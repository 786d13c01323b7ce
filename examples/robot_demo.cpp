// Drops the engine's own quadruped (or any URDF robot given on the command
// line) onto the ground, holds its zero pose with the joint drives and writes
// PNGs of the view at 0, 0.5, 1 and 2 simulated seconds to tmp/demo.
//
//   hx_robot_demo [robot.urdf] [--until <seconds>] [--out <directory>]
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <fmt/core.h>

#include "examples/robot_demo/robot_demo_app.h"

int main(int argc, char** argv) {
  HX::Examples::RobotDemoOptions options;
  options.urdfPath = HX::Examples::defaultRobotPath();
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if ((arg == "--until" || arg == "--out") && i + 1 < argc) {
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
        fmt::print(stderr, "usage: hx_robot_demo [robot.urdf] [--until <seconds>] [--out <directory>]\n");
        return 2;
      }
    }
    HX::Examples::runRobotDemo(options);
  } catch (const std::exception& e) {
    fmt::print(stderr, "hx_robot_demo: {}\n", e.what());
    return 1;
  }
  return 0;
}
