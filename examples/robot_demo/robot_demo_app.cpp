#include "examples/robot_demo/robot_demo_app.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <fmt/core.h>
#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <glm/vec4.hpp>

#include "app/app.h"
#include "asset/mjcf/mjcf_loader.h"
#include "asset/urdf/urdf_loader.h"
#include "asset/usd_loader.h"
#include "bridge/articulation_visual_bridge.h"
#include "bridge/physics_bridge.h"
#include "foundation/base_utils.h"
#include "foundation/bounds.h"
#include "foundation/camera.h"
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
// A ground below z = 0: a static slab this wide and deep (half sizes, m),
// its top the ground.
constexpr float kGroundHalfWidth = 100.0f;
constexpr float kGroundHalfDepth = 0.5f;

// Of the view that frames a robot: the fraction of the image's half width and
// half height that the robot's box may fill (the rest is margin), and the
// direction from the box's centre to the eye (front right and above, 22
// degrees up).
constexpr float kFrameFill = 0.8f;
const glm::vec3 kFrameDirection = glm::normalize(glm::vec3(0.9f, -1.0f, 0.55f));

// A UsdPhysics articulation, the stage's default prim, with its warning block.
Asset::ArticulationDesc loadUsdRobot(const std::string& path) {
  Asset::USDArticulationImportResult result = Asset::USDLoader::parseArticulation(path, "", "DFS");
  Asset::printImportDiagnostics("USDLoader", path, result.diagnostics);
  return std::move(result.articulation);
}

// Grows `box` by the vertices of `mesh` placed by `world`.
void expandByMesh(Geometry::AABB& box, const Scene::MeshData& mesh, const glm::mat4& world) {
  for (const glm::vec3& p : mesh.positions) box.expand(glm::vec3(world * glm::vec4(p, 1.0f)));
}

// The distance from the box's centre along unit `back` at which the eye of a
// view with vertical field of view `fovY` (degrees), aspect `aspect` and up
// `worldUp` sees every corner of `box` within the central `fill` of the
// image, and none nearer than `minDepth`. Closed form per corner: a corner r
// from the centre lies at depth D - r·back, and must satisfy
// |r·right| <= fill·tan(fovX/2)·depth and |r·up| <= fill·tan(fovY/2)·depth.
float fittingDistance(const Geometry::AABB& box, const glm::vec3& back, const glm::vec3& worldUp, float fovY,
                      float aspect, float fill, float minDepth) {
  const glm::vec3 forward = -back;
  const glm::vec3 right = glm::normalize(glm::cross(forward, worldUp));
  const glm::vec3 up = glm::cross(right, forward);
  const float tanY = fill * std::tan(glm::radians(0.5f * fovY));
  const float tanX = tanY * aspect;
  const glm::vec3 centre = box.center();
  float distance = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const glm::vec3 p((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                      (corner & 4) ? box.max.z : box.min.z);
    const glm::vec3 r = p - centre;
    const float depth = std::max({minDepth, std::abs(glm::dot(r, right)) / tanX, std::abs(glm::dot(r, up)) / tanY});
    distance = std::max(distance, glm::dot(r, back) + depth);
  }
  return distance;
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

namespace {

using LoadRobot = Asset::ArticulationDesc (*)(const std::string&);
constexpr Utils::CoordinateSystem kZUp = Utils::CoordinateSystem::Z_UP_X_FORWARD;
struct RobotFormat {
  const char* extension;  // lower case: a file's extension is matched in any case
  LoadRobot load;
};
constexpr RobotFormat kRobotFormats[] = {
    {".urdf", [](const std::string& p) { return Asset::URDFLoader::load(p, 1.0f, "DFS", kZUp); }},
    {".xml", [](const std::string& p) { return Asset::MJCFLoader::load(p, 1.0f, "DFS", kZUp); }},
    {".usd", loadUsdRobot},
    {".usda", loadUsdRobot},
    {".usdc", loadUsdRobot},
};

const RobotFormat& robotFormat(const std::string& robotPath) {
  const std::string extension = asciiLower(fs::path(robotPath).extension().string());
  for (const RobotFormat& format : kRobotFormats) {
    if (extension == format.extension) return format;
  }
  throw std::invalid_argument(robotPath + ": not a robot file the demo reads: " + kRobotFileKinds);
}

}  // namespace

void requireRobotFileKind(const std::string& robotPath) { robotFormat(robotPath); }

Asset::ArticulationDesc loadRobotDescription(const std::string& robotPath) {
  return robotFormat(robotPath).load(robotPath);
}

void RobotScene::load(App& app, const std::string& robotPath) {
  const Asset::ArticulationDesc desc = loadRobotDescription(robotPath);

  world_ = std::make_unique<PhysicsWorld>(PhysicsConfig::zUp());
  world_->setDt(static_cast<float>(1.0 / kStepHz));
  // A root with joints of its own is jointed to the world whatever the
  // configuration says; asking for the free base would only warn.
  const bool jointedToWorld = desc.joints.count(0) > 0;
  if (!jointedToWorld) world_->addDefaultGround();  // else once the robot's extent is known
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.fix_base = jointedToWorld;
  const auto templ = ArticulationTemplate::create(desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                                  desc.inertials, config);
  robot_ = Articulation::build(*world_, templ, config);
  // The drives hold the robot's own joints; the root's joints to the world
  // (a cart's rail, a hopper's planar root) move as the world lets them.
  std::vector<float> kps, kds;
  for (const ArticulationTemplate::DofInfo& dof : templ->dofs) {
    kps.push_back(dof.linkIndex == 0 ? 0.0f : kDriveStiffness);
    kds.push_back(dof.linkIndex == 0 ? 0.0f : kDriveDamping);
  }
  robot_.setKPs(kps);
  robot_.setKDs(kds);
  robot_.setDriveTargets(std::vector<float>(kps.size(), 0.0f));

  // One mesh prim per body, put where the physics built the links: the
  // zero pose at the file's root pose (a URDF's root at the origin, an MJCF
  // root body where its pos and orientation put it).
  visual_ = Bridge::ArticulationVisualBridge::fromData(desc, app.getScene(), "/robot", 1.0f, "");
  for (Scene::Prim* prim : visual_.renderPrims()) {
    app.getSceneRenderSystem().addRenderable(*prim, &bodyMaterial_, TransformSource::SCENE_GRAPH);
  }
  physics_.add(robot_, visual_);
  physics_.sync();

  // A free robot is lifted (or lowered) from there as a whole so that its
  // lowest point, of what shows and of what collides, is the clearance
  // above the ground: the file's root height is kept in the lift, not
  // replaced by it. A robot jointed to the world stays where the file's
  // world holds it; the ground is lowered instead where it reaches below
  // the clearance.
  initialRoot_ = robot_.links.front().getGlobalPose();
  bounds_ = Geometry::AABB::empty();
  for (Scene::Prim* prim : visual_.renderPrims()) {
    if (const std::shared_ptr<Scene::MeshData> mesh = prim->getMeshData()) {
      expandByMesh(bounds_, *mesh, prim->computeWorldMatrix());
    }
  }
  for (const auto& [body, geoms] : desc.collision_geoms) {
    if (body < 0 || body >= visual_.numBodies() || !visual_.bodyPrim(body)) continue;
    expandByMesh(bounds_, Bridge::buildCollisionMesh(geoms), visual_.bodyPrim(body)->computeWorldMatrix());
  }
  if (!bounds_.isValid()) bounds_ = {initialRoot_.position, initialRoot_.position};  // nothing to show
  if (jointedToWorld) {
    groundHeight_ = std::min(0.0f, bounds_.min.z - kDropClearance);
    if (groundHeight_ == 0.0f) {
      world_->addDefaultGround();
    } else {
      world_->createStaticBox(glm::vec3(kGroundHalfWidth, kGroundHalfWidth, kGroundHalfDepth),
                              glm::vec3(0.0f, 0.0f, groundHeight_ - kGroundHalfDepth),
                              glm::quat(1.0f, 0.0f, 0.0f, 0.0f), true);
    }
  } else {
    const float lift = kDropClearance - bounds_.min.z;
    bounds_.min.z += lift;
    bounds_.max.z += lift;
    initialRoot_.position.z += lift;
    robot_.resetRoot(initialRoot_);
    physics_.sync();
  }

  Scene::Prim* ground = app.getScene()->definePrim("/ground", Scene::PrimType::MESH);
  ground->setMeshData(std::make_shared<Scene::MeshData>(Scene::Prim::createPlaneData(20.0f, UpAxis::Z)));
  ground->setLocalTranslation(glm::vec3(0.0f, 0.0f, groundHeight_));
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
  Camera& camera = app.getCamera();
  const glm::vec3 target = bounds_.center();
  camera.init(target + kFrameDirection, target, UpAxis::Z);
  // The image the scene is drawn into: the window's in the direct view, the
  // viewport panel's in the editor.
  const int width = app.getSceneWidth(), height = app.getSceneHeight();
  const float aspect = width > 0 && height > 0 ? static_cast<float>(width) / height : 1.0f;
  const float distance = fittingDistance(bounds_, kFrameDirection, camera.worldUp, camera.getFoV(), aspect,
                                         kFrameFill, 2.0f * camera.getNearPlane());
  camera.setCameraPos(target + distance * kFrameDirection);
  camera.updateProjMatrix(width, height);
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
