#include "examples/robot_demo/robot_viewer_app.h"

#include <stdexcept>

#include "ui/editor_panels.h"

namespace HX::Examples {

void RobotViewerApp::open() {
  installEditorPanels();
  initialize(options_.width, options_.height, /*hideUI=*/false, UpAxis::Z, Backend::BackendType::OPENGL,
             Scene::BackendType::NATIVE, /*headless=*/false);
  if (!isInitialized()) throw std::runtime_error("robot viewer: the App could not be initialized");
  setUILayoutMode(UILayoutMode::EDITOR);
  setFixedUpdateHz(RobotScene::kStepHz);
}

void RobotViewerApp::setup() {
  robot_.load(*this, options_.robotPath);
  robot_.frameCamera(*this);
}

void RobotViewerApp::fixedUpdate(double /*stepInterval*/) { robot_.step(); }

void runRobotViewer(const RobotViewerOptions& options) {
  RobotViewerApp app(options);
  app.open();
  app.start();
}

}  // namespace HX::Examples
