#include "examples/robot_demo/robot_viewer_app.h"

#include <stdexcept>

#include "ui/editor_panels.h"

namespace HX::Examples {

namespace {

constexpr float kDragLineWidth = 2.0f;  // pixels

}  // namespace

void RobotViewerApp::open() {
  installEditorPanels();
  initialize(options_.width, options_.height, /*hideUI=*/false, UpAxis::Z, Backend::BackendType::OPENGL,
             Scene::BackendType::NATIVE, /*headless=*/false);
  if (!isInitialized()) throw std::runtime_error("robot viewer: the App could not be initialized");
  setUILayoutMode(UILayoutMode::EDITOR);
  setFixedUpdateHz(RobotScene::kStepHz);
  setInteractionMode(InteractionMode::FORCE);
  setSimulationHotkeysEnabled(true);
  setSimulationResetHandler([this] { robot_.reset(); });
}

void RobotViewerApp::setup() {
  robot_.load(*this, options_.robotPath);
  frameRobot();
}

void RobotViewerApp::preUpdate() {
  // The editor draws the scene at the viewport panel's size, known only once
  // the panel has been laid out: a view framed for the window's shape would
  // crop a wide robot in the narrower panel. The camera still where the
  // framing put it means the user has not moved it.
  const Camera& camera = getCamera();
  if (camera.getCameraPos() != framedEye_ || camera.getTargetPos() != framedTarget_) return;
  if (getSceneWidth() == framedWidth_ && getSceneHeight() == framedHeight_) return;
  frameRobot();
}

void RobotViewerApp::frameRobot() {
  robot_.frameCamera(*this);
  framedEye_ = getCamera().getCameraPos();
  framedTarget_ = getCamera().getTargetPos();
  framedWidth_ = getSceneWidth();
  framedHeight_ = getSceneHeight();
}

void RobotViewerApp::fixedUpdate(double /*stepInterval*/) { robot_.step(); }

void RobotViewerApp::onForceDragBegin(const RayPickResult& result, const glm::vec3& anchor) {
  const int link = robot_.linkOf(result.prim);
  if (link < 0) return;  // the ground, or anything else that is not the robot
  robot_.drag().begin(robot_.articulation(), link, anchor);
  drawDragLine();
}

void RobotViewerApp::onForceDragUpdate(const RayPickResult& /*result*/, const glm::vec3& point) {
  if (!robot_.drag().active()) return;
  robot_.drag().moveTo(point);
  drawDragLine();
}

void RobotViewerApp::onForceDragEnd() {
  robot_.drag().end();
  clearDebugLines(kDragLinePath);
}

void RobotViewerApp::onFrameRenderedInternal() { recorder_.onFrameRendered(*this); }

void RobotViewerApp::drawDragLine() {
  lineStart_[0] = robot_.drag().grabbedPoint(robot_.articulation());
  lineEnd_[0] = robot_.drag().target();
  logDebugLines(kDragLinePath, lineStart_, lineEnd_, lineColor_, kDragLineWidth, /*hidden=*/false);
}

void runRobotViewer(const RobotViewerOptions& options) {
  RobotViewerApp app(options);
  app.open();
  app.start();
  app.recorder().stop(app);
}

}  // namespace HX::Examples
