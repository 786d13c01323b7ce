#pragma once
// The interactive robot viewer: the robot scene of the demo (a URDF, MJCF or USD
// robot dropped onto the ground, drives holding its zero pose, 60 Hz) in a
// shown window with the EDITOR layout and the editor panels, simulated until
// the window is closed. Import, build and App errors pass through as
// exceptions.
//
// The robot is framed for the viewport's image, and framed again when that
// image changes size (the panel is laid out in the first frames, the window
// may be resized) until the camera is moved.
//
// It starts in the "Apply Force" interaction mode: a Shift+left drag on a
// link pulls it toward the pointer (LinkForceDrag) while the button is
// held, drawn as a line from the grabbed point to the drag point. The
// simulation hotkeys are on: Enter pauses and resumes, Space pauses and then
// steps, Backspace resets the robot to its initial state. Shift+T starts
// recording the viewport as numbered PNG frames (FrameRecorder) and Shift+T
// again stops; Escape closes the help, ends a drag, clears the selection
// and then closes the window, one per press.

#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "app/app.h"
#include "app/frame_recorder.h"
#include "examples/robot_demo/robot_demo_app.h"

namespace HX::Examples {

struct RobotViewerOptions {
  std::string robotPath;  // URDF, MJCF (.xml) or USD (.usd, .usda, .usdc)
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
  void preUpdate() override;
  void fixedUpdate(double stepInterval) override;
  void onForceDragBegin(const RayPickResult& result, const glm::vec3& anchor) override;
  void onForceDragUpdate(const RayPickResult& result, const glm::vec3& point) override;
  void onForceDragEnd() override;
  // The frame's end while recording or on a Shift+T: the recorder's turn.
  void onFrameRenderedInternal() override;

  // The debug-line batch of the drag line.
  static constexpr const char* kDragLinePath = "/__viewer__/force_drag";

  RobotScene& robot() { return robot_; }
  FrameRecorder& recorder() { return recorder_; }

 private:
  void drawDragLine();
  // Frames the robot for the scene image's size now, and remembers the view.
  void frameRobot();

  RobotViewerOptions options_;
  RobotScene robot_;
  FrameRecorder recorder_;
  // The view frameRobot made and the image size it made it for.
  glm::vec3 framedEye_{0.0f};
  glm::vec3 framedTarget_{0.0f};
  int framedWidth_ = 0;
  int framedHeight_ = 0;
  // The drag line's one segment, kept to reuse its storage every frame.
  std::vector<glm::vec3> lineStart_{glm::vec3(0.0f)};
  std::vector<glm::vec3> lineEnd_{glm::vec3(0.0f)};
  // Magenta: apart from the selection outline's orange and the scene's own.
  std::vector<glm::vec4> lineColor_{glm::vec4(1.0f, 0.2f, 0.8f, 1.0f)};
};

// Opens the viewer and runs it until its window is closed; a recording still
// running then ends there (its summary line is printed).
void runRobotViewer(const RobotViewerOptions& options);

}  // namespace HX::Examples
