// A 5 cm, 0.1 kg cube held between two driven pads, lifted and held; the
// same pads closed and pushing it along the ground. What a manipulation user
// checks first: the grip's force is the drive's, the cube stays where the
// pads took it, and a push ends where it ends whatever the step and the
// iteration count. Friction 1 everywhere (the world's default material).

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX::Test {
namespace {

using Eigen::Vector3f;

constexpr float kCubeHalf = 0.025f;  // m
constexpr float kCubeMass = 0.1f;    // kg
constexpr float kPadHalfThick = 0.005f;
constexpr float kPadHalfSize = 0.02f;
constexpr float kPadMass = 0.1f;
constexpr float kCarriageMass = 0.5f;
constexpr float kPadGap = 0.015f;    // from each open pad's face to the cube's
constexpr float kPastFace = 0.02f;   // how far beyond the cube's face a pad's drive aims
constexpr float kLiftHeight = 0.2f;  // m, in 2 s

Asset::CollisionGeomDesc box(const Vector3f& half) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::BOX;
  g.size = half;
  return g;
}

// A fixed base, a carriage on a slide along `carriageAxis` at the cube's
// centre height and two box pads on slides along y, one each side of the
// cube, their faces kPadGap from it. DOFs: carriage, left pad (+y closes),
// right pad (-y closes).
Asset::ArticulationDesc twoPadGripper(const Vector3f& carriageAxis, const Vector3f& carriageAt) {
  RobotBody base;
  base.inertial = boxInertia(1.0f, Vector3f::Constant(0.05f));
  RobotBody carriage;
  carriage.parent = 0;
  carriage.offset = carriageAt;
  carriage.joints = {prismatic(carriageAxis, "carriage")};
  carriage.inertial = boxInertia(kCarriageMass, Vector3f::Constant(0.02f));
  const Vector3f padHalf(kPadHalfSize, kPadHalfThick, kPadHalfSize);
  std::vector<RobotBody> bodies{base, carriage};
  for (float side : {-1.0f, 1.0f}) {
    RobotBody pad;
    pad.parent = 1;
    pad.offset = Vector3f(0, side * (kCubeHalf + kPadGap + kPadHalfThick), 0);
    pad.joints = {prismatic(Vector3f::UnitY(), side < 0 ? "pad_left" : "pad_right")};
    pad.inertial = boxInertia(kPadMass, padHalf);
    pad.hasCollision = true;
    pad.collision = {box(padHalf)};
    bodies.push_back(pad);
  }
  return describe(bodies);
}

Asset::ArticulationDesc oneLinkCube() {
  RobotBody cube;
  cube.inertial = boxInertia(kCubeMass, Vector3f::Constant(kCubeHalf));
  cube.hasCollision = true;
  cube.collision = {box(Vector3f::Constant(kCubeHalf))};
  return describe({cube});
}

// The cube as users make objects (a rigid box) or as a one-link free-base
// articulation (a URDF box), built at `at` resting on the ground.
struct Cube {
  RigidDynamic rigid;
  Articulation link;
  Cube(PhysicsWorld& world, bool rigidBody, int iterations, const glm::vec3& at) {
    if (rigidBody) {
      rigid = world.createDynamicBox(glm::vec3(kCubeHalf), at, kIdentity, kCubeMass / std::pow(2 * kCubeHalf, 3.0f));
      return;
    }
    ArticulationConfig free = ArticulationConfig::freeBase();
    free.solver_position_iteration_count = iterations;  // the gripper's: the cube does not raise them
    link = buildRobot(world, oneLinkCube(), free);
    link.resetRoot({at, kIdentity});
  }
  PhysicsPose pose() const { return rigid ? rigid.getGlobalPose() : link.links[0].getGlobalPose(); }
};

enum class Drive {
  kSpring,     // target kPastFace beyond the face, force limit twice the squeeze
  kSaturated,  // force limit the squeeze, the spring asking ten times more
};

struct GripCase {
  float squeeze;  // N each pad presses with
  Drive drive;
  bool rigid = true;
};

struct GripResult {
  double turnDeg = 0;   // largest turn of the cube in the pads' frame over the hold
  double shiftMm = 0;   // largest shift likewise
  double force[2] = {};  // mean normal force of each pad on the cube over the hold (N)
  double riseMm = 0;    // of the cube at the end
};

// Closes the pads on the cube for 0.5 s, lifts it kLiftHeight in 2 s and
// holds it 3 s, at the fixed-base preset (16 iterations) and 1/240 s. The
// pads' frame is the carriage's, centred between the pads.
GripResult runGrip(const GripCase& c) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  QuietWorld q(config);
  q.world.addDefaultGround();
  const ArticulationConfig fixed = ArticulationConfig::fixedBase();
  Articulation gripper = buildRobot(q.world, twoPadGripper(Vector3f::UnitZ(), Vector3f(0, 0, kCubeHalf)), fixed);
  const Cube cube(q.world, c.rigid, fixed.solver_position_iteration_count, glm::vec3(0, 0, kCubeHalf));

  const float padKp = (c.drive == Drive::kSpring ? 1 : 10) * c.squeeze / kPastFace;
  const float padKd = 2 * std::sqrt(padKp * kPadMass);
  const float padLimit = c.drive == Drive::kSpring ? 2 * c.squeeze : c.squeeze;
  gripper.setKPs({5000.0f, padKp, padKp});
  gripper.setKDs({300.0f, padKd, padKd});
  gripper.setEffortLimits({1e6f, padLimit, padLimit});
  const float close = kPadGap + kPastFace;
  const auto padsFrame = [&] {
    const PhysicsPose carriage = gripper.links[1].getGlobalPose();
    const glm::vec3 between = 0.5f * (gripper.links[2].getGlobalPose().position + gripper.links[3].getGlobalPose().position);
    return PhysicsPose{between, carriage.rotation};
  };

  const int closeSteps = 120, liftSteps = 480, holdSteps = 720;
  GripResult r;
  PhysicsPose start;
  for (int step = 0; step < closeSteps + liftSteps + holdSteps; ++step) {
    const float s = std::clamp(static_cast<float>(step - closeSteps) / liftSteps, 0.0f, 1.0f);
    gripper.setDriveTargets({kLiftHeight * s * s * (3 - 2 * s), close, -close});
    q.world.step();
    const PhysicsPose held = padsFrame().inverse() * cube.pose();
    if (step == closeSteps + liftSteps - 1) start = held;
    if (step < closeSteps + liftSteps) continue;
    r.turnDeg = std::max(r.turnDeg, angleDeg(glm::conjugate(start.rotation) * held.rotation));
    r.shiftMm = std::max(r.shiftMm, 1000.0 * glm::length(held.position - start.position));
    const std::vector<float> forces = q.world.getContactForcesFlat(gripper, false);
    r.force[0] -= forces[2 * 3 + 1] / holdSteps;  // the cube pushes the left pad to -y
    r.force[1] += forces[3 * 3 + 1] / holdSteps;  // and the right one to +y
  }
  r.riseMm = 1000.0 * (cube.pose().position.z - kCubeHalf);
  return r;
}

void PrintTo(const GripCase& c, std::ostream* os) {
  *os << c.squeeze << " N, " << (c.drive == Drive::kSpring ? "spring" : "saturated") << ", "
      << (c.rigid ? "rigid box" : "one-link box");
}

class TwoPadGrip : public ::testing::TestWithParam<GripCase> {};

// Each squeeze from the lightest that holds the cube (its weight is 0.98 N,
// friction 1: 1 N a pad) to 40 N, in both drive forms, on a rigid box and on
// the same box as a one-link articulation. The spring form presses with the
// squeeze less the spring's give over the contacts' rest depth (0.5 mm of
// 20 mm: 2.5 %). MuJoCo 4.0.1 on this fixture (elliptic cones, impratio 10):
// turn 0.00 deg in every case, shift 0.25-0.52 mm against the carriage
// (its soft contacts give as the lift slows); the saturated form presses
// with the squeeze exactly, the spring form with 0.99, 18.7 and 35.1 N (its
// contacts sink 0.1-2.4 mm). Before the fix the rigid box turned 8.7 deg at
// 20 N and fell at 40 N (spring form), the articulation box turned 80 deg at
// 40 N.
TEST_P(TwoPadGrip, HoldsTheCubeWithTheDrivesForce) {
  const GripCase& c = GetParam();
  const GripResult r = runGrip(c);
  EXPECT_LT(r.turnDeg, 1.0);
  EXPECT_LT(r.shiftMm, 1.0);
  for (double force : r.force) EXPECT_NEAR(force, c.squeeze, 0.05 * c.squeeze);
  EXPECT_NEAR(r.riseMm, 1000 * kLiftHeight, 5.0);  // the carriage's drive sags under the load
}

std::string gripName(const ::testing::TestParamInfo<GripCase>& info) {
  const GripCase& c = info.param;
  return std::to_string(static_cast<int>(c.squeeze)) + "N" + (c.drive == Drive::kSpring ? "Spring" : "Saturated") +
         (c.rigid ? "RigidBox" : "OneLinkBox");
}

std::vector<GripCase> gripCases() {
  std::vector<GripCase> cases;
  for (bool rigid : {true, false})
    for (Drive drive : {Drive::kSpring, Drive::kSaturated})
      for (float squeeze : {1.0f, 20.0f, 40.0f}) cases.push_back({squeeze, drive, rigid});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Squeezes, TwoPadGrip, ::testing::ValuesIn(gripCases()), gripName);

struct PushResult {
  double depthMm = 0;  // deepest the pads sank into the cube
  glm::vec3 end{0.0f};
  double yawDeg = 0;
};

// The pads closed together (a block 4 cm along x, 2 cm across) push the
// cube 20 cm along x in 2 s from 1 cm behind it, then stay 0.5 s.
PushResult runPush(const PushSetting& setting) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = setting.dt;
  QuietWorld q(config);
  q.world.addDefaultGround();
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.solver_position_iteration_count = setting.iterations;
  constexpr float kBehind = kCubeHalf + 0.01f + kPadHalfSize;  // the carriage's start, from the cube's centre
  Articulation pusher =
      buildRobot(q.world, twoPadGripper(Vector3f::UnitX(), Vector3f(-kBehind, 0, kCubeHalf)), fixed);
  const Cube cube(q.world, true, setting.iterations, glm::vec3(0, 0, kCubeHalf));
  const float closed = kCubeHalf + kPadGap;  // the pads' faces meet
  pusher.setDofState({0, closed, -closed}, {0, 0, 0});
  pusher.setKPs({5000.0f, 2000.0f, 2000.0f});
  pusher.setKDs({300.0f, 50.0f, 50.0f});
  pusher.setEffortLimits({1e6f, 100.0f, 100.0f});

  const int pushSteps = static_cast<int>(std::lround(2.0f / setting.dt));
  const int restSteps = static_cast<int>(std::lround(0.5f / setting.dt));
  PushResult r;
  for (int step = 0; step < pushSteps + restSteps; ++step) {
    const float s = std::min(1.0f, static_cast<float>(step) / pushSteps);
    pusher.setDriveTargets({(0.2f + 0.01f) * s * s * (3 - 2 * s), closed, -closed});
    q.world.step();
    for (const ContactPoint& cp : q.world.getContacts()) {
      const bool pad = cp.actor0 == pusher.links[2] || cp.actor0 == pusher.links[3] ||
                       cp.actor1 == pusher.links[2] || cp.actor1 == pusher.links[3];
      if (pad) r.depthMm = std::max(r.depthMm, -1000.0 * cp.separation);
    }
  }
  const PhysicsPose end = cube.pose();
  r.end = end.position;
  r.yawDeg = yawDeg(end.rotation);
  return r;
}

// The push at 1/240 and 1/500 s, 16 and 64 iterations: the pads sink less
// than 2 mm into the cube and the cube ends within 3 mm and 2 deg of where
// it ends in the others (here 0.55-0.67 mm deep, within 1.7 mm and 0.16
// deg). MuJoCo 4.0.1 on this fixture: 2.7 mm deep at 1/240 s and 0.8 mm at
// 1/500 s (its soft contacts), ends within 0.01 mm and 0.001 deg. While
// the rigid cube's contacts with the ground were Bullet's rigid-body rows
// beside the pads' link rows, it ended up to 6.4 mm sideways and 16 deg of
// yaw apart.
TEST(TwoPadPush, EndsAlikeAtEveryStepAndIterationCount) {
  std::vector<PushResult> results;
  for (const PushSetting& s : kPushSettings) {
    results.push_back(runPush(s));
    const PushResult& r = results.back();
    SCOPED_TRACE(testing::Message() << "dt " << s.dt << ", " << s.iterations << " iterations");
    EXPECT_LT(r.depthMm, 2.0);
    EXPECT_NEAR(r.end.x, 0.2f, 0.01f);  // pushed the whole way
  }
  expectEndsAlike(results);
}

// An arm of boxes shaped as a Panda's reach: a column turning about z, a
// shoulder, an elbow and a wrist about their y axes (upper arm and forearm
// 0.3 m) and a hand with two slide fingers whose pads close along the
// hand's y. With the hand pointing down the pads' centre lies kHandReach
// below the wrist. DOFs: yaw, shoulder, elbow, wrist, left finger (+y
// closes), right finger (-y closes).
constexpr float kShoulderHeight = 0.3f, kUpperArm = 0.3f, kForearm = 0.3f, kPalm = 0.08f;
constexpr float kHandReach = kPalm + kPadHalfSize;

Asset::ArticulationDesc boxArm() {
  const auto link = [](int parent, const Vector3f& offset, Asset::JointDesc joint, float mass, const Vector3f& half,
                       const Vector3f& centre, bool collides) {
    RobotBody b;
    b.parent = parent;
    b.offset = offset;
    b.joints = {std::move(joint)};
    b.inertial = boxInertia(mass, half);
    b.inertial.com = centre;
    b.hasCollision = collides;
    Asset::CollisionGeomDesc g = box(half);
    g.pos = centre;
    b.collision = {g};
    return b;
  };
  RobotBody base;
  base.inertial = boxInertia(4.0f, Vector3f::Constant(0.06f));
  std::vector<RobotBody> bodies{
      base,
      link(0, Vector3f(0, 0, kShoulderHeight), revolute(Vector3f::UnitZ(), "yaw"), 3.0f, Vector3f(0.05f, 0.05f, 0.05f),
           Vector3f::Zero(), false),
      link(1, Vector3f::Zero(), revolute(Vector3f::UnitY(), "shoulder"), 2.5f, Vector3f(kUpperArm / 2, 0.04f, 0.04f),
           Vector3f(kUpperArm / 2, 0, 0), true),
      link(2, Vector3f(kUpperArm, 0, 0), revolute(Vector3f::UnitY(), "elbow"), 2.0f,
           Vector3f(kForearm / 2, 0.035f, 0.035f), Vector3f(kForearm / 2, 0, 0), true),
      link(3, Vector3f(kForearm, 0, 0), revolute(Vector3f::UnitY(), "wrist"), 0.7f,
           Vector3f((kPalm - 0.01f) / 2, 0.05f, 0.03f), Vector3f((kPalm - 0.01f) / 2, 0, 0), true)};
  const Vector3f padHalf(kPadHalfSize, kPadHalfThick, kPadHalfSize);
  for (float side : {-1.0f, 1.0f})
    bodies.push_back(link(4, Vector3f(kPalm, side * (kCubeHalf + kPadGap + kPadHalfThick), 0),
                          prismatic(Vector3f::UnitY(), side < 0 ? "finger_left" : "finger_right"), 0.05f, padHalf,
                          Vector3f(kPadHalfSize, 0, 0), true));
  return describe(bodies);
}

// Joint targets that put the pads' centre at `p` with the hand pointing
// down (the elbow above the line from shoulder to wrist).
std::array<float, 4> armPose(const glm::vec3& p) {
  const float yaw = std::atan2(p.y, p.x);
  const float x = std::hypot(p.x, p.y), z = p.z + kHandReach - kShoulderHeight;  // the wrist, from the shoulder
  const float d2 = x * x + z * z;
  const float elbow = std::acos(std::clamp((d2 - kUpperArm * kUpperArm - kForearm * kForearm) /
                                               (2 * kUpperArm * kForearm),
                                           -1.0f, 1.0f));
  // A positive turn about y points a link down: -z is the downward angle.
  const float shoulder = std::atan2(-z, x) - std::atan2(kForearm * std::sin(elbow), kUpperArm + kForearm * std::cos(elbow));
  return {yaw, shoulder, elbow, std::numbers::pi_v<float> / 2 - shoulder - elbow};
}

struct PickResult {
  double turnDeg = 0;      // largest turn of the cube in the hand over the hold
  double shiftMm = 0;      // largest shift likewise
  double placeErrorMm = 0;  // of the cube's centre from where it was set down, across the ground
  bool dropped = false;
};

// Picks the cube from (0.45, 0, ground), lifts it 15 cm, carries it to
// (0.25, 0.35) in 2 s, holds it 3 s there, sets it down and lets go: each
// motion a smooth blend of the pads' centre, the joints driven to the pose
// that puts it there. Fingers as a Panda's: 20 N each.
PickResult runPickCarryPlace(int iterations) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  QuietWorld q(config);
  q.world.addDefaultGround();
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.solver_position_iteration_count = iterations;
  Articulation arm = buildRobot(q.world, boxArm(), fixed);
  const glm::vec3 pick(0.45f, 0, kCubeHalf), place(0.25f, 0.35f, kCubeHalf);
  const Cube cube(q.world, true, iterations, pick);

  constexpr float kSqueeze = 20.0f, kOpen = 0.0f, kClosed = kPadGap + kPastFace;
  const float fingerKp = kSqueeze / kPastFace;
  arm.setKPs({2e4f, 2e4f, 2e4f, 200.0f, fingerKp, fingerKp});
  arm.setKDs({400.0f, 400.0f, 300.0f, 5.0f, 2 * std::sqrt(fingerKp * 0.05f), 2 * std::sqrt(fingerKp * 0.05f)});
  arm.setEffortLimits({1e4f, 1e4f, 1e4f, 1e4f, 2 * kSqueeze, 2 * kSqueeze});

  const glm::vec3 above(0, 0, 0.15f);
  struct Move {
    glm::vec3 from, to;
    float fingers;  // target of the left finger (the right one's is its negative)
    float seconds;
  };
  const std::vector<Move> moves{{pick + above, pick, kOpen, 1.0f},      {pick, pick, kClosed, 0.5f},
                                {pick, pick + above, kClosed, 1.0f},    {pick + above, place + above, kClosed, 2.0f},
                                {place + above, place + above, kClosed, 3.0f},  // the hold
                                {place + above, place, kClosed, 1.0f},  {place, place, kOpen, 0.5f},
                                {place, place + above, kOpen, 0.5f}};
  const std::array<float, 4> startPose = armPose(moves.front().from);
  arm.setDofState({startPose[0], startPose[1], startPose[2], startPose[3], kOpen, -kOpen}, std::vector<float>(6, 0));
  const auto handPose = [&] { return arm.links[4].getGlobalPose(); };

  PickResult r;
  PhysicsPose heldStart;
  for (size_t m = 0; m < moves.size(); ++m) {
    const Move& move = moves[m];
    const int steps = static_cast<int>(std::lround(move.seconds / config.dt));
    for (int step = 0; step < steps; ++step) {
      const float s = static_cast<float>(step + 1) / steps;
      const std::array<float, 4> pose = armPose(glm::mix(move.from, move.to, s * s * (3 - 2 * s)));
      arm.setDriveTargets({pose[0], pose[1], pose[2], pose[3], move.fingers, -move.fingers});
      q.world.step();
      const PhysicsPose held = handPose().inverse() * cube.pose();
      if (m == 4 && step == 0) heldStart = held;
      if (m == 4) {
        r.turnDeg = std::max(r.turnDeg, angleDeg(glm::conjugate(heldStart.rotation) * held.rotation));
        r.shiftMm = std::max(r.shiftMm, 1000.0 * glm::length(held.position - heldStart.position));
      }
      // Carried, the cube stays between the pads.
      if (m >= 2 && m <= 5 && glm::length(held.position - glm::vec3(kHandReach, 0, 0)) > 0.02f) r.dropped = true;
    }
  }
  r.placeErrorMm = 1000.0 * glm::length(glm::vec2(cube.pose().position - place));
  return r;
}

class ArmPickCarryPlace : public ::testing::TestWithParam<int> {};

// At the fixed-base preset's 16 iterations and at 64, 1/240 s: the cube is
// carried without a drop, turns less than 1 deg in the hand over the 3 s
// hold and is set down where it was carried to (here 0.05 and 0.0005 deg,
// 0.2 and 0.7 mm). MuJoCo 4.0.1 on this arm (elliptic cones, impratio 10,
// implicitfast; the wrist's gains are what its explicit stiffness holds at
// 1/240 s): no drop, 1.1 deg and 0.8 mm in the hold, 3.5 mm off, at both
// iteration counts. Before the fix, at 16 iterations the cube turned 10 deg
// and slid out of the hand during the carry.
TEST_P(ArmPickCarryPlace, HoldsTheCubeAndSetsItDownWhereItWasTaken) {
  const PickResult r = runPickCarryPlace(GetParam());
  EXPECT_FALSE(r.dropped);
  EXPECT_LT(r.turnDeg, 1.0);
  EXPECT_LT(r.shiftMm, 1.0);
  EXPECT_LT(r.placeErrorMm, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Iterations, ArmPickCarryPlace, ::testing::Values(16, 64),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace HX::Test
