// Each articulation's island is solved with the articulation's own
// solver_position_iteration_count (an island of several takes the largest),
// a rigid body's with the world's: counts from 1 act as given, counts the
// solver does not run are refused, and robots that never touch never change
// each other's trajectories, whatever their counts.

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX {
namespace {

using Eigen::Vector3f;
using HX::Test::RobotBody;
namespace robots = HX::Test;

constexpr float kCubeHalf = 0.025f;

// A fixed base carrying two box pads on slides along x, 6 cm either side,
// each driven 5 mm past the face of a 5 cm cube between them (kp 2000,
// kd 40, force limit 20 N): the pads squeeze the cube on the ground.
Asset::ArticulationDesc twoPads() {
  RobotBody base;
  base.offset = Vector3f(0, 0, kCubeHalf);
  base.inertial = robots::pointMass(2.0f, Vector3f::Zero());
  std::vector<RobotBody> bodies{base};
  for (const float side : {-1.0f, 1.0f}) {
    RobotBody pad;
    pad.parent = 0;
    pad.offset = Vector3f(0.06f * side, 0, 0);
    pad.joints = {robots::prismatic(Vector3f::UnitX(), side < 0 ? "left" : "right")};
    pad.joints[0].lo_limit = -0.1f;
    pad.joints[0].hi_limit = 0.1f;
    pad.joints[0].kp = 2000.0f;
    pad.joints[0].kd = 40.0f;
    pad.joints[0].effort_limit = 20.0f;
    pad.inertial = robots::pointMass(0.2f, Vector3f::Zero(), 1e-4f);
    pad.hasCollision = true;
    Asset::CollisionGeomDesc box;
    box.type = Asset::CollisionGeomDesc::BOX;
    box.size = Vector3f(0.01f, 0.02f, 0.02f);
    pad.collision = {box};
    bodies.push_back(pad);
  }
  return robots::describe(bodies);
}

// One gripper squeezing its cube at `at`, and what a step leaves of both.
struct Gripper {
  Articulation robot;
  RigidDynamic cube;

  Gripper(PhysicsWorld& world, const glm::vec3& at, int iterations) {
    ArticulationConfig config = ArticulationConfig::fixedBase();
    config.solver_position_iteration_count = iterations;
    config.sleep_threshold = 0.0f;
    robot = robots::buildRobot(world, twoPads(), config);
    robot.resetRoot(PhysicsPose{at + glm::vec3(0, 0, kCubeHalf), robots::kIdentity});
    cube = world.createDynamicBox(glm::vec3(kCubeHalf), at + glm::vec3(0, 0, kCubeHalf), robots::kIdentity, 800.0f);
    robot.setDriveTargets({0.03f, -0.03f});
  }

  // Every number the step leaves: link poses, DOF state, the cube's pose and velocities.
  std::vector<float> state() const {
    std::vector<float> s = robot.getLinkPositionsFlat();
    for (const std::vector<float>& part :
         {robot.getLinkRotationsFlat(), robot.getDofPositions(), robot.getDofVelocities()})
      s.insert(s.end(), part.begin(), part.end());
    const PhysicsPose pose = cube.getGlobalPose();
    const glm::vec3 v = cube.getLinearVelocity(), w = cube.getAngularVelocity();
    for (const float x : {pose.position.x, pose.position.y, pose.position.z, pose.rotation.x, pose.rotation.y,
                          pose.rotation.z, pose.rotation.w, v.x, v.y, v.z, w.x, w.y, w.z})
      s.push_back(x);
    return s;
  }
};

constexpr int kSteps = 240;  // 1 s at 1/240 s: the pads close, touch and squeeze

PhysicsConfig gripWorld() {
  PhysicsConfig c = PhysicsConfig::zUp();
  c.dt = 1.0f / 240.0f;
  return c;
}

// The states of the gripper at the origin over kSteps, with `others` (more
// grippers, each 5 m further along y with its own cube, and a rigid box
// 5 m along -y when `box`) in the same world.
std::vector<std::vector<float>> trajectory(int iterations, const std::vector<int>& others, bool box = false) {
  robots::QuietWorld w(gripWorld());
  w.world.addDefaultGround();
  Gripper first(w.world, glm::vec3(0.0f), iterations);
  std::vector<Gripper> far;
  far.reserve(others.size());
  for (size_t k = 0; k < others.size(); ++k)
    far.emplace_back(w.world, glm::vec3(0, 5.0f * (k + 1), 0), others[k]);
  if (box) w.world.createDynamicBox(glm::vec3(0.1f), glm::vec3(0, -5, 0.1f), robots::kIdentity, 500.0f);
  std::vector<std::vector<float>> states;
  for (int s = 0; s < kSteps; ++s) {
    w.world.step();
    states.push_back(first.state());
  }
  return states;
}

bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The first step at which two trajectories differ in any bit, or -1.
int firstDifference(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
  for (size_t s = 0; s < a.size(); ++s)
    if (!bitIdentical(a[s], b[s])) return static_cast<int>(s);
  return -1;
}

struct FarCase {
  const char* name;
  int iterations;
  std::vector<int> others;  // the far grippers' counts
  bool box;
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class FarRobots : public ::testing::TestWithParam<FarCase> {};

// A robot 5 m away, squeezing its own cube, changes nothing of the first
// gripper's trajectory, bit for bit: at equal and at different counts, more
// or fewer iterations than the first's, and beside a far rigid box.
TEST_P(FarRobots, NeverChangeTheTrajectoryOfARobotTheyDoNotTouch) {
  const FarCase& c = GetParam();
  const std::vector<std::vector<float>> alone = trajectory(c.iterations, {});
  const std::vector<std::vector<float>> beside = trajectory(c.iterations, c.others, c.box);
  EXPECT_EQ(firstDifference(alone, beside), -1);
  // The pads did close on the cube: they stand off its faces by their squeeze.
  const std::vector<float>& end = alone.back();
  EXPECT_NEAR(end[6] - end[3], 2 * kCubeHalf + 0.02f, 2e-3f);  // the right pad's x less the left's
}

INSTANTIATE_TEST_SUITE_P(Counts, FarRobots,
                         ::testing::Values(FarCase{"equal_16", 16, {16}, false},
                                           FarCase{"far_64_first_16", 16, {64}, false},
                                           FarCase{"far_4_first_16", 16, {4}, false},
                                           FarCase{"two_far_1_and_255_first_32", 32, {1, 255}, true}),
                         [](const ::testing::TestParamInfo<FarCase>& info) { return std::string(info.param.name); });

// Counts act as given, from 1 up: no two of 1, 4, 10, 16 and 64 give the
// same squeeze (a floor of 10 had made 1 and 4 give 10's to the bit).
TEST(ArticulationIterations, EveryCountActsAsGiven) {
  const std::vector<int> counts{1, 4, 10, 16, 64};
  std::vector<std::vector<float>> ends;
  for (const int n : counts) ends.push_back(trajectory(n, {}).back());
  for (size_t i = 0; i < counts.size(); ++i)
    for (size_t j = i + 1; j < counts.size(); ++j)
      EXPECT_FALSE(bitIdentical(ends[i], ends[j])) << counts[i] << " and " << counts[j] << " iterations";
}

// Two grippers squeezing one cube between them are one island, solved with
// the larger of their counts: 4 beside 64 is 64 beside 64, bit for bit.
TEST(ArticulationIterations, AnIslandOfSeveralTakesTheLargestCount) {
  const auto shared = [](int first, int second) {
    robots::QuietWorld w(gripWorld());
    w.world.addDefaultGround();
    Gripper a(w.world, glm::vec3(0.0f), first);
    // The second's pads close on the same cube, turned a quarter about z.
    ArticulationConfig config = ArticulationConfig::fixedBase();
    config.solver_position_iteration_count = second;
    config.sleep_threshold = 0.0f;
    Articulation b = robots::buildRobot(w.world, twoPads(), config);
    b.resetRoot(PhysicsPose{glm::vec3(0, 0, kCubeHalf), glm::angleAxis(glm::half_pi<float>(), glm::vec3(0, 0, 1))});
    b.setDriveTargets({0.03f, -0.03f});
    for (int s = 0; s < kSteps; ++s) w.world.step();
    return a.state();
  };
  EXPECT_TRUE(bitIdentical(shared(4, 64), shared(64, 64)));
  EXPECT_FALSE(bitIdentical(shared(4, 4), shared(64, 64)));
}

struct BadCount {
  int position, velocity;
  const char* message;
};

class RefusedCounts : public ::testing::TestWithParam<BadCount> {};

// Counts the solver does not run are refused at build, naming the field,
// the value and the range.
TEST_P(RefusedCounts, NameTheFieldAndTheRange) {
  const BadCount& c = GetParam();
  robots::QuietWorld w;
  ArticulationConfig config = ArticulationConfig::fixedBase();
  config.solver_position_iteration_count = c.position;
  config.solver_velocity_iteration_count = c.velocity;
  try {
    robots::buildRobot(w.world, twoPads(), config);
    FAIL() << "built with " << c.position << ", " << c.velocity;
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RefusedCounts,
    ::testing::Values(
        BadCount{0, 1,
                 "Articulation::build: solver_position_iteration_count 0 is outside [1, 255], the iterations the solver "
                 "runs"},
        BadCount{-3, 1,
                 "Articulation::build: solver_position_iteration_count -3 is outside [1, 255], the iterations the "
                 "solver runs"},
        BadCount{256, 1,
                 "Articulation::build: solver_position_iteration_count 256 is outside [1, 255], the iterations the "
                 "solver runs"},
        BadCount{16, -1,
                 "Articulation::build: solver_velocity_iteration_count -1 is outside [0, 255], the iterations the "
                 "solver runs"}));

TEST(ArticulationIterations, TheRangesEndsBuild) {
  robots::QuietWorld w;
  for (const auto& [position, velocity] : {std::pair(1, 0), std::pair(255, 255)}) {
    ArticulationConfig config = ArticulationConfig::fixedBase();
    config.solver_position_iteration_count = position;
    config.solver_velocity_iteration_count = velocity;
    EXPECT_NO_THROW(robots::buildRobot(w.world, twoPads(), config));
  }
}

}  // namespace
}  // namespace HX
