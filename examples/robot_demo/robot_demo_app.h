#pragma once
// The robot demo: a headless Z-up App that drops a URDF robot, free-base with
// its drives holding the zero pose, onto the ground of a 60 Hz physics world,
// shows one mesh prim per body through the articulation visual bridge, and
// writes PNGs of the view at chosen simulated times.
//
// Times are simulated seconds counted in whole physics steps; a capture is
// taken of the first frame rendered once its step count is reached (the
// simulation waits for it, so each PNG shows exactly its time). Errors of the
// URDF import, the physics build and the App pass through as exceptions.

#include <string>
#include <vector>

namespace HX::Examples {

struct RobotDemoOptions {
  std::string urdfPath;                          // the robot to load
  std::string outputDirectory = "tmp/demo";      // created when missing
  std::vector<double> captureTimes{0.0, 0.5, 1.0, 2.0};  // seconds, ascending
  int width = 1280;
  int height = 720;
};

// The robot shipped with the engine, under the assets root.
std::string defaultRobotPath();

// Runs the App until the last capture is written, prints one line per PNG
// ("<path>") and returns their paths in capture order.
std::vector<std::string> runRobotDemo(const RobotDemoOptions& options);

}  // namespace HX::Examples
