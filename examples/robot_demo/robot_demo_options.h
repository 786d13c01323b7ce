#pragma once
// The command line of hx_robot_demo, read and checked before anything is
// made: every refusal a user can cause names the option and the value (or the
// file), and comes before the window or the OpenGL device exists.
//
//   hx_robot_demo [robot.urdf|robot.xml|robot.usd[ac]] [--until <seconds>] [--out <directory>]
//   hx_robot_demo --window [robot.urdf|robot.xml|robot.usd[ac]]

#include <stdexcept>
#include <string>
#include <vector>

#include "examples/robot_demo/robot_demo_app.h"

namespace HX::Examples {

// What the program prints on a usage error.
inline constexpr const char* kRobotDemoUsage =
    "usage: hx_robot_demo [robot.urdf|robot.xml|robot.usd[ac]] [--until <seconds>] [--out <directory>]\n"
    "       hx_robot_demo --window [robot.urdf|robot.xml|robot.usd[ac]]\n";

// A command line the program cannot run; what() is the line it prints after
// "hx_robot_demo: ", then the usage.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

struct RobotDemoCommand {
  bool window = false;        // the interactive viewer instead of the PNGs
  RobotDemoOptions options;   // the robot (default: the shipped one) and, for the PNGs, times and folder
};

// The command of `args` (argv without the program's name). Throws UsageError
// for an unknown option, an option without its value, --until that is not a
// finite number of seconds of at least 0 ("--until expects a number of
// seconds, got 'abc'"), or --window with --until or --out.
RobotDemoCommand parseRobotDemoCommand(const std::vector<std::string>& args);

// The refusals that need no App, each a std::runtime_error: a robot path
// that is no file ("no such robot file: <path>"), a kind of file the demo
// does not read (loadRobotDescription's message), and --window where no
// display is named ("--window shows the robot in a window, which needs a
// display: DISPLAY is not set; without --window the demo writes PNGs").
void checkRobotDemoCommand(const RobotDemoCommand& command);

}  // namespace HX::Examples
