#pragma once
// The interactive robot viewer: the robot scene of the demo (a URDF or MJCF
// robot dropped onto the ground, drives holding its zero pose, 60 Hz) in a
// shown window with the EDITOR layout and the editor panels, simulated until
// the window is closed. Import, build and App errors pass through as
// exceptions.

#include <string>
#include <utility>

#include "app/app.h"
#include "examples/robot_demo/robot_demo_app.h"

namespace HX::Examples {

struct RobotViewerOptions {
  std::string robotPath;  // URDF, or MJCF (.xml)
  int width = 1280;
  int height = 720;
};

class RobotViewerApp final : public App {
 public:
  explicit RobotViewerApp(RobotViewerOptions options) : options_(std::move(options)) {}

  // Installs the editor panels, initialises the shown window in the EDITOR
  // layout at the options' size and sets the physics rate; throws when the
  // App cannot be initialised. `start` then runs it until the window closes.
  void open();

  void setup() override;
  void fixedUpdate(double stepInterval) override;

  RobotScene& robot() { return robot_; }

 private:
  RobotViewerOptions options_;
  RobotScene robot_;
};

// Opens the viewer and runs it until its window is closed.
void runRobotViewer(const RobotViewerOptions& options);

}  // namespace HX::Examples
