#include "examples/robot_demo/robot_demo_app.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include <fmt/core.h>
#include <glm/vec4.hpp>

#include "app/app.h"
#include "asset/mjcf_loader.h"
#include "asset/urdf_loader.h"
#include "bridge/articulation_visual_bridge.h"
#include "bridge/physics_bridge.h"
#include "foundation/base_utils.h"
#include "physics/articulation.h"
#include "physics/articulation_template.h"
#include "physics/physics_world.h"
#include "render/material.h"
#include "scene/prim.h"

namespace HX::Examples {

namespace fs = std::filesystem;

namespace {

constexpr float kDriveStiffness = 60.0f;  // N·m/rad
constexpr float kDriveDamping = 1.5f;     // N·m·s/rad
constexpr float kDropClearance = 0.01f;   // m between the lowest point and the ground at the start

// Lowest world z of the meshes of `prims` as they are placed now.
float lowestPoint(const std::vector<Scene::Prim*>& prims) {
  float lowest = std::numeric_limits<float>::infinity();
  for (Scene::Prim* prim : prims) {
    const std::shared_ptr<Scene::MeshData> mesh = prim->getMeshData();
    if (!mesh) continue;
    const glm::mat4 world = prim->computeWorldMatrix();
    for (const glm::vec3& p : mesh->positions) lowest = std::min(lowest, (world * glm::vec4(p, 1.0f)).z);
  }
  return std::isfinite(lowest) ? lowest : 0.0f;
}

class RobotDemoApp final : public App {
 public:
  explicit RobotDemoApp(const RobotDemoOptions& options) : options_(options) {
    for (double t : options.captureTimes) {
      captureSteps_.push_back(static_cast<long>(std::lround(t * RobotScene::kStepHz)));
    }
    if (!std::is_sorted(captureSteps_.begin(), captureSteps_.end()) || captureSteps_.empty() ||
        captureSteps_.front() < 0) {
      throw std::invalid_argument("robot demo: capture times must be ascending, at least one, none negative");
    }
  }

  const std::vector<std::string>& written() const { return written_; }

  void setup() override {
    robot_.load(*this, options_.urdfPath);
    robot_.frameCamera(*this);
  }

  void fixedUpdate(double /*stepInterval*/) override {
    // The simulation waits at a capture's step until its frame is written.
    if (next_ < captureSteps_.size() && robot_.steps() >= captureSteps_[next_]) return;
    robot_.step();
  }

  void postRender() override {
    if (next_ >= captureSteps_.size() || robot_.steps() < captureSteps_[next_]) return;
    const double seconds = static_cast<double>(captureSteps_[next_]) / RobotScene::kStepHz;
    const std::string path = (fs::path(options_.outputDirectory) / fmt::format("robot_{:.1f}s.png", seconds)).string();
    if (!writePixelsPNG(path, true)) throw std::runtime_error("robot demo: could not write " + path);
    fmt::print("{}\n", path);
    std::fflush(stdout);
    written_.push_back(path);
    if (++next_ == captureSteps_.size()) requestClose();
  }

 private:
  RobotDemoOptions options_;
  std::vector<long> captureSteps_;
  size_t next_ = 0;
  std::vector<std::string> written_;
  RobotScene robot_;
};

}  // namespace

void RobotScene::load(App& app, const std::string& robotPath) {
  const bool mjcf = fs::path(robotPath).extension() == ".xml";
  const Asset::ArticulationDesc desc =
      mjcf ? Asset::MJCFLoader::load(robotPath, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
           : Asset::URDFLoader::load(robotPath, 1.0f, "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD);

  world_ = std::make_unique<PhysicsWorld>(PhysicsConfig::zUp());
  world_->setDt(static_cast<float>(1.0 / kStepHz));
  world_->addDefaultGround();
  const auto templ = ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                  desc.inertials, ArticulationConfig::freeBase());
  robot_ = Articulation::build(*world_, templ, ArticulationConfig::freeBase());
  const size_t dofs = static_cast<size_t>(robot_.numDofs());
  robot_.setKPs(std::vector<float>(dofs, kDriveStiffness));
  robot_.setKDs(std::vector<float>(dofs, kDriveDamping));
  robot_.setDriveTargets(std::vector<float>(dofs, 0.0f));

  // One mesh prim per body, placed by the zero pose first so that the robot
  // can start just above the ground.
  visual_ = Bridge::ArticulationVisualBridge::fromData(desc, app.getScene(), "/robot", 1.0f, "");
  visual_.applyPose();
  standingHeight_ = -lowestPoint(visual_.renderPrims());
  initialRoot_ = {glm::vec3(0.0f, 0.0f, standingHeight_ + kDropClearance), glm::quat(1.0f, 0.0f, 0.0f, 0.0f)};
  robot_.resetRoot(initialRoot_);
  for (Scene::Prim* prim : visual_.renderPrims()) {
    app.getSceneRenderSystem().addRenderable(*prim, &bodyMaterial_, TransformSource::SCENE_GRAPH);
  }
  physics_.add(robot_, visual_);
  physics_.sync();

  Scene::Prim* ground = app.getScene()->definePrim("/ground", Scene::PrimType::MESH);
  ground->setMeshData(std::make_shared<Scene::MeshData>(Scene::Prim::createPlaneData(20.0f, UpAxis::Z)));
  app.getSceneRenderSystem().addRenderable(*ground, &groundMaterial_, TransformSource::SCENE_GRAPH);
}

void RobotScene::step() {
  // Forces last one step: the pull is added anew before each.
  drag_.apply(robot_, 1.0 / kStepHz);
  world_->step();
  physics_.sync();
  ++steps_;
}

void RobotScene::reset() {
  const std::vector<float> zeros(static_cast<size_t>(robot_.numDofs()), 0.0f);
  robot_.setDofState(zeros, zeros);
  robot_.resetRoot(initialRoot_);
  physics_.sync();
  drag_.resync(robot_);
  steps_ = 0;
}

int RobotScene::linkOf(const Scene::Prim* prim) const {
  const std::vector<Scene::Prim*>& prims = visual_.renderPrims();
  const std::vector<int32_t>& bodies = visual_.renderPrimBodyIndices();
  for (size_t i = 0; i < prims.size(); ++i) {
    if (prims[i] == prim) return bodies[i];
  }
  return -1;
}

void RobotScene::frameCamera(App& app) const {
  const glm::vec3 target(0.0f, 0.0f, 0.5f * standingHeight_);
  const float distance = std::max(1.2f, 4.0f * standingHeight_);
  const glm::vec3 eye = target + distance * glm::normalize(glm::vec3(0.9f, -1.0f, 0.55f));
  app.getCamera().init(eye, target, UpAxis::Z);
  app.getCamera().updateProjMatrix(app.getWidth(), app.getHeight());
}

std::string defaultRobotPath() { return getAssetPath("robots/quadruped/halvex_quadruped.urdf"); }

std::vector<std::string> runRobotDemo(const RobotDemoOptions& options) {
  fs::create_directories(options.outputDirectory);
  RobotDemoApp app(options);
  app.initialize(options.width, options.height, true, UpAxis::Z, Backend::BackendType::OPENGL,
                 Scene::BackendType::NATIVE, true);
  if (!app.isInitialized()) throw std::runtime_error("robot demo: the App could not be initialized");
  app.setFixedUpdateHz(RobotScene::kStepHz);
  app.start();
  return app.written();
}

}  // namespace HX::Examples
