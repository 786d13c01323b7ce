/*
 * Turns the demo's arguments into a RobotDemoCommand, then tests that command against the machine.
 * Parsing judges the text and throws UsageError; the later check looks at the file system and
 * environment and throws std::runtime_error.
 */
#include "examples/robot_demo/robot_demo_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace HX::Examples {

namespace {

// Simulated seconds: a whole decimal or scientific number, finite (1e400
// overflows and is refused as well as "abc", "nan" or "2s").
double secondsOf(const std::string& option, const std::string& value) {
  double seconds = 0.0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, seconds);
  // from_chars stops at the first character it cannot use: "2s" yields 2 without an error, and the
  // stop position refuses it. "inf" parses whole and is left to isfinite.
  if (value.empty() || error != std::errc() || stop != end || !std::isfinite(seconds))
    throw UsageError(option + " expects a number of seconds, got '" + value + "'");
  return seconds;
}

}  // namespace

RobotDemoCommand parseRobotDemoCommand(const std::vector<std::string>& args) {
  RobotDemoCommand command;
  command.options.urdfPath = defaultRobotPath();
  bool captures = false;  // --until or --out given
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--window") {
      command.window = true;
    } else if (arg == "--until" || arg == "--out") {
      if (i + 1 == args.size()) throw UsageError(arg + " expects a value");
      captures = true;
      // Stepping i here keeps the value from being read as a path or an option in the next turn.
      const std::string& value = args[++i];
      if (arg == "--out") {
        command.options.outputDirectory = value;
        continue;
      }
      const double until = secondsOf(arg, value);
      // Erased times do not come back, so with "--until 5 --until 2" the smaller limit holds in
      // either order.
      std::erase_if(command.options.captureTimes, [until](double t) { return t > until; });
      if (command.options.captureTimes.empty())
        throw UsageError("--until expects at least 0 seconds, got '" + value + "'");
    } else if (!arg.empty() && arg[0] != '-') {
      command.options.urdfPath = arg;
    } else {
      throw UsageError("unknown option '" + arg + "'");
    }
  }
  // Tested after the loop so that the order of the options does not matter.
  if (command.window && captures)
    throw UsageError("--window shows the robot; --until and --out are for the PNGs");
  return command;
}

void checkRobotDemoCommand(const RobotDemoCommand& command) {
  const std::string& path = command.options.urdfPath;
  std::error_code error;
  // The error_code overload returns false on failure, so an unreachable path gets this message and
  // not a filesystem_error.
  if (!std::filesystem::is_regular_file(path, error)) throw std::runtime_error("no such robot file: " + path);
  requireRobotFileKind(path);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (command.window && !(display && *display) && !(wayland && *wayland))
    throw std::runtime_error(
        "--window shows the robot in a window, which needs a display: DISPLAY is not set; without --window the "
        "demo writes PNGs");
}

}  // namespace HX::Examples
