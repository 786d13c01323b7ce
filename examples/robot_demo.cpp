// Drops the engine's own quadruped (or any URDF, MJCF or USD robot given on the
// command line) onto the ground and holds its zero pose with the joint drives.
// By default it runs headless and writes PNGs of the view at 0, 0.5, 1 and 2
// simulated seconds to tmp/demo; with --window it opens the editor on the
// simulated robot instead, interactive until the window is closed.
//
//   hx_robot_demo [robot.urdf|robot.xml|robot.usd[ac]] [--until <seconds>] [--out <directory>]
//   hx_robot_demo --window [robot.urdf|robot.xml|robot.usd[ac]]
//
// Exit status: 0 done, 1 failed (the reason on standard error), 2 a command
// line it cannot run (the reason and the usage).
#include <exception>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "examples/robot_demo/robot_demo_options.h"
#include "examples/robot_demo/robot_viewer_app.h"

int main(int argc, char** argv) {
  using namespace HX::Examples;
  try {
    RobotDemoCommand command;
    try {
      command = parseRobotDemoCommand(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
      fmt::print(stderr, "hx_robot_demo: {}\n{}", e.what(), kRobotDemoUsage);
      return 2;
    }
    checkRobotDemoCommand(command);
    if (command.window) {
      runRobotViewer({command.options.urdfPath});
    } else {
      runRobotDemo(command.options);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "hx_robot_demo: {}\n", e.what());
    return 1;
  }
  return 0;
}
