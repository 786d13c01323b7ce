// Sliding friction is μ·N and static friction holds up to μ·N: a 5 cm,
// 0.1 kg box on the ground (friction μ on both, static = dynamic) pulled
// sideways for 1 s, alone (an island of rigid bodies, Bullet's rows), under
// a rider robot that puts the box in a robot's island (link contact rows)
// and as one of a pile of boxes side by side (an island large enough to be
// solved by all the workers together); the box released on a box ramp; and
// stacks of three cubes at rest, leaning, flat and on a tilted box.

#include <cmath>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Test::kIdentity;
using Test::QuietWorld;

constexpr float kGravity = 9.81f;
constexpr float kHalf = 0.025f;         // the box's half size (m)
constexpr float kBoxMass = 0.1f;        // kg
constexpr float kRiderMass = 0.01f;     // kg, a 2 cm cube
constexpr float kRiderHalf = 0.01f;

PhysicsConfig frictionWorld(float mu, float dt) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = dt;
  config.default_material = {mu, mu, 0.0f};  // the ground's and the box's
  return config;
}

RigidDynamic groundBox(PhysicsWorld& world, const glm::vec3& at = glm::vec3(0, 0, kHalf),
                       const glm::quat& rotation = kIdentity) {
  return world.createDynamicBox(glm::vec3(kHalf), at, rotation, kBoxMass / std::pow(2 * kHalf, 3.0f));
}

// A free one-link robot (a 2 cm, 10 g cube, undamped) resting on the box:
// the box's contacts with the ground are then solved with the robot's.
Articulation rider(PhysicsWorld& world) {
  Test::RobotBody body;
  body.inertial = Test::pointMass(kRiderMass, Eigen::Vector3f::Zero(),
                                  kRiderMass * 4 * kRiderHalf * kRiderHalf / 6);
  body.hasCollision = true;
  Asset::CollisionGeomDesc cube;
  cube.type = Asset::CollisionGeomDesc::BOX;
  cube.size = Eigen::Vector3f::Constant(kRiderHalf);
  body.collision = {cube};
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.root_linear_damping = config.root_angular_damping = 0.0f;
  config.link_linear_damping = config.link_angular_damping = 0.0f;
  Articulation robot = Test::buildRobot(world, Test::describe({body}), config);
  PhysicsPose pose;
  pose.position = glm::vec3(0, 0, 2 * kHalf + kRiderHalf);
  robot.resetRoot(pose);
  return robot;
}

struct PullCase {
  std::string name;
  float mu;
  float pull;  // the force on each box, in μ·m·g of the box and what it carries
  float dt;
  bool robot;    // a rider robot on the box
  int pile = 1;  // boxes a side of a square of boxes touching side by side, each pulled
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

// What a pull of 1 s did: how far the boxes went along it (m, on average),
// and the friction force of the ground (from the momentum of the boxes and
// the rider over the last 0.75 s, when the boxes slide) in μ·m·g.
struct Pulled {
  float slide;
  float friction;
};

Pulled pull(const PullCase& c, int settle_steps = 0) {
  QuietWorld w(frictionWorld(c.mu, c.dt));
  w.world.addDefaultGround();
  std::vector<RigidDynamic> boxes;
  for (int i = 0; i < c.pile; ++i)
    for (int j = 0; j < c.pile; ++j) boxes.push_back(groundBox(w.world, glm::vec3(2 * kHalf * i, 2 * kHalf * j, kHalf)));
  std::optional<Articulation> robot;
  if (c.robot) robot.emplace(rider(w.world));
  const float mass = kBoxMass * static_cast<float>(boxes.size()) + (c.robot ? kRiderMass : 0.0f);
  const auto momentum = [&] {
    float p = robot ? kRiderMass * robot->getRootLinearVelocityFlat()[0] : 0.0f;
    for (const RigidDynamic& box : boxes) p += box.getMass() * box.getLinearVelocity().x;
    return p;
  };
  const auto along = [&] {
    float x = 0;
    for (const RigidDynamic& box : boxes) x += box.getGlobalPose().position.x;
    return x / static_cast<float>(boxes.size());
  };
  Test::run(w.world, settle_steps);
  const float start = along();
  const float force = c.pull * c.mu * mass * kGravity / static_cast<float>(boxes.size());
  const int steps = static_cast<int>(std::lround(1.0f / c.dt));
  const int quarter = steps / 4;
  float quarter_momentum = 0;
  for (int i = 0; i < steps; ++i) {
    for (RigidDynamic& box : boxes) box.addForce(glm::vec3(force, 0, 0));
    w.world.step();
    if (i + 1 == quarter) quarter_momentum = momentum();
  }
  const float seconds = static_cast<float>(steps - quarter) * c.dt;
  const float friction = force * static_cast<float>(boxes.size()) - (momentum() - quarter_momentum) / seconds;
  return {along() - start, friction / (c.mu * mass * kGravity)};
}

class SlidingFriction : public ::testing::TestWithParam<PullCase> {};

// Pulled beyond μ·m·g the box slides at 0.5 (pull − 1) μ g t²: the ground
// holds μ·N while it slides. Before, the ground held 1.04 to 1.09 μ·N (the
// friction its rows were warm-started with stayed on points that stopped
// pressing): at 1.05 μ·m·g, μ 0.8 and 1/240 s the box slid 84 mm (MuJoCo
// 4.0.1: 207 mm, PyBullet 341), at 1.2 μ·m·g 457 mm; a pile of 144 boxes
// 35 and 602 mm.
TEST_P(SlidingFriction, SlidesAsFarAsMuTimesTheNormalForceLets) {
  const PullCase& c = GetParam();
  const Pulled p = pull(c);
  const float formula = 0.5f * (c.pull - 1.0f) * c.mu * kGravity;  // m, in 1 s
  EXPECT_NEAR(p.friction, 1.0f, 0.02f);
  EXPECT_NEAR(p.slide, formula, 0.1f * formula);
}

INSTANTIATE_TEST_SUITE_P(
    Pulls, SlidingFriction,
    ::testing::Values(PullCase{"Alone105At240Hz", 0.8f, 1.05f, 1.0f / 240, false},
                      PullCase{"Alone105At500Hz", 0.8f, 1.05f, 1.0f / 500, false},
                      PullCase{"Alone120At240Hz", 0.8f, 1.2f, 1.0f / 240, false},
                      PullCase{"Alone120At500Hz", 0.8f, 1.2f, 1.0f / 500, false},
                      PullCase{"AloneMuHalf105At240Hz", 0.5f, 1.05f, 1.0f / 240, false},
                      PullCase{"AloneMuHalf105At500Hz", 0.5f, 1.05f, 1.0f / 500, false},
                      PullCase{"Robot105At240Hz", 0.8f, 1.05f, 1.0f / 240, true},
                      PullCase{"Robot105At500Hz", 0.8f, 1.05f, 1.0f / 500, true},
                      PullCase{"Robot120At240Hz", 0.8f, 1.2f, 1.0f / 240, true},
                      PullCase{"RobotMuHalf105At500Hz", 0.5f, 1.05f, 1.0f / 500, true},
                      PullCase{"Pile105At240Hz", 0.8f, 1.05f, 1.0f / 240, false, 12},
                      PullCase{"Pile120At240Hz", 0.8f, 1.2f, 1.0f / 240, false, 12}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return info.param.name; });

class StaticFriction : public ::testing::TestWithParam<PullCase> {};

// A box at rest on the ground (it has settled for a quarter second) pulled
// by 0.95 μ·m·g stays where it is.
TEST_P(StaticFriction, HoldsABoxPulledBelowMuTimesTheNormalForce) {
  const PullCase& c = GetParam();
  const Pulled p = pull(c, static_cast<int>(std::lround(0.25f / c.dt)));
  EXPECT_LT(std::abs(p.slide), 0.001f);
}

INSTANTIATE_TEST_SUITE_P(
    Pulls, StaticFriction,
    ::testing::Values(PullCase{"AloneAt240Hz", 0.8f, 0.95f, 1.0f / 240, false},
                      PullCase{"AloneAt500Hz", 0.8f, 0.95f, 1.0f / 500, false},
                      PullCase{"AloneMuHalfAt240Hz", 0.5f, 0.95f, 1.0f / 240, false},
                      PullCase{"RobotAt240Hz", 0.8f, 0.95f, 1.0f / 240, true},
                      PullCase{"RobotAt500Hz", 0.8f, 0.95f, 1.0f / 500, true}),
    [](const ::testing::TestParamInfo<PullCase>& info) { return info.param.name; });

// The box released at rest on a static box ramp tilted by `degrees` (μ 0.8):
// its acceleration down the slope (m/s²) over 1 s.
float rampAcceleration(float degrees, float dt) {
  QuietWorld w(frictionWorld(0.8f, dt));
  const float tilt = degrees * std::numbers::pi_v<float> / 180;
  // Turned about +y, the ramp falls towards +x; its top face passes
  // through the origin.
  const glm::quat rotation = glm::angleAxis(tilt, glm::vec3(0, 1, 0));
  const glm::vec3 normal = rotation * glm::vec3(0, 0, 1), down = rotation * glm::vec3(1, 0, 0);
  w.world.createStaticBox(glm::vec3(3, 1, 0.05f), -0.05f * normal, rotation, true);
  RigidDynamic box = groundBox(w.world, kHalf * normal - 1.5f * down, rotation);
  const glm::vec3 start = box.getGlobalPose().position;
  const int steps = static_cast<int>(std::lround(1.0f / dt));
  Test::run(w.world, steps);
  const float seconds = static_cast<float>(steps) * dt;
  return 2 * glm::dot(box.getGlobalPose().position - start, down) / (seconds * seconds);
}

class RampFriction : public ::testing::TestWithParam<float> {};

// At 40° (tan 40° = 0.84 > μ) the box slides at g (sin 40° − μ cos 40°) =
// 0.294 m/s² (MuJoCo 4.0.1: 0.285 to 0.293); it slid in stalls and bursts at
// 0.05 to 0.14 m/s². At 25° it stays.
TEST_P(RampFriction, SlidesAtTheFormulasRateAndHoldsBelowTheFrictionAngle) {
  const float dt = GetParam();
  const float tilt = 40 * std::numbers::pi_v<float> / 180;
  const float formula = kGravity * (std::sin(tilt) - 0.8f * std::cos(tilt));
  EXPECT_NEAR(rampAcceleration(40, dt), formula, 0.1f * formula);
  EXPECT_NEAR(rampAcceleration(25, dt), 0.0f, 0.002f);  // under 1 mm in 1 s
}

INSTANTIATE_TEST_SUITE_P(Steps, RampFriction, ::testing::Values(1.0f / 240, 1.0f / 500),
                         [](const ::testing::TestParamInfo<float>& info) {
                           return info.param > 0.003f ? "At240Hz" : "At500Hz";
                         });

struct StackCase {
  std::string name;
  float lean;   // each cube's offset along x over the one below (m)
  float top;    // the top cube's further offset (m)
  bool on_box;  // on a static box, else on the ground
  float dt;
  float tilt = 0;         // the box's tilt about y (degrees)
  float moves = 0.0005f;  // how far a cube may move (m)
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class LeaningStack : public ::testing::TestWithParam<StackCase> {};

// Three 5 cm cubes (62.5 g, μ 1 on all) stacked at rest, each shifted
// along x over the one below, the stack's centre of mass over the bottom
// cube: an island of rigid bodies alone, whose faces' normal impulses the
// iterations share unevenly among their corners (two of four often hold it
// all, so that points stop pressing and their friction is given back).
// Static friction holds it: after 3 s no cube has moved more than 0.5 mm
// (0.02 to 0.25 mm), on a tilted box 2.5 mm (the stack creeps 0.3 to 1.8 mm
// downhill while it settles, until it sleeps, with or without the friction
// of points that do not press given back).
TEST_P(LeaningStack, StandsWhereItsCentreOfMassIsOverItsSupport) {
  const StackCase& c = GetParam();
  QuietWorld w(frictionWorld(1.0f, c.dt));
  // The stack's frame: on a box, turned with it about y.
  const glm::quat turn = glm::angleAxis(c.tilt * std::numbers::pi_v<float> / 180, glm::vec3(0, 1, 0));
  float floor = 0;
  if (c.on_box) {
    floor = 0.02f;
    w.world.createStaticBox(glm::vec3(0.25f, 0.25f, 0.5f * floor), turn * glm::vec3(0, 0, 0.5f * floor), turn, true);
  } else {
    w.world.addDefaultGround();
  }
  std::vector<RigidDynamic> cubes;
  std::vector<glm::vec3> placed;
  for (int k = 0; k < 3; ++k) {
    const float x = c.lean * static_cast<float>(k) + (k == 2 ? c.top : 0.0f);
    placed.push_back(turn * glm::vec3(x, 0, floor + kHalf * static_cast<float>(2 * k + 1)));
    cubes.push_back(w.world.createDynamicBox(glm::vec3(kHalf), placed.back(), turn, 500.0f));
  }
  HX::Test::run(w.world, static_cast<int>(std::lround(3.0f / c.dt)));
  for (int k = 0; k < 3; ++k)
    EXPECT_LT(glm::length(cubes[k].getGlobalPose().position - placed[k]), c.moves) << "cube " << k;
}

// The top cube 1.1 and 1.6 cm off the middle one (where a stack dropped
// into a tray came to rest), 2 cm (its centre of mass 5 mm inside the
// middle cube's edge), a stack leaning 1 cm a cube, and stacks on a box
// tilted by 10° (tan 10° = 0.18: every face holds by static friction; the
// stack's centre of mass 1.3 cm downhill of the bottom cube's centre) and
// 15°, leaning uphill.
INSTANTIATE_TEST_SUITE_P(
    Stacks, LeaningStack,
    ::testing::Values(StackCase{"TopOffOnGroundAt240Hz", 0.0f, 0.011f, false, 1.0f / 240},
                      StackCase{"TopOffOnBoxAt240Hz", 0.0f, 0.016f, true, 1.0f / 240},
                      StackCase{"TopFarOffOnBoxAt240Hz", 0.0f, 0.02f, true, 1.0f / 240},
                      StackCase{"LeaningOnGroundAt240Hz", 0.01f, 0.0f, false, 1.0f / 240},
                      StackCase{"LeaningOnBoxAt240Hz", 0.01f, 0.0f, true, 1.0f / 240},
                      StackCase{"LeaningOnBoxAt500Hz", 0.01f, 0.0f, true, 1.0f / 500},
                      StackCase{"OnTiltedBoxAt240Hz", 0.0f, 0.0f, true, 1.0f / 240, 10, 0.0025f},
                      StackCase{"OnTiltedBoxAt500Hz", 0.0f, 0.0f, true, 1.0f / 500, 10, 0.0025f},
                      StackCase{"TopOffOnTiltedBoxAt240Hz", 0.0f, -0.011f, true, 1.0f / 240, 10, 0.0025f},
                      StackCase{"LeaningUphillOnTiltedBoxAt240Hz", -0.01f, 0.0f, true, 1.0f / 240, 15, 0.0025f}),
    [](const ::testing::TestParamInfo<StackCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX
