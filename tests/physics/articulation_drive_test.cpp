// Physical behaviour of built articulations: pendulum period and energy,
// implicit drives (frequency, settling, force limit, stiff gains), multi-axis
// and prismatic joints, free fall, and the real quadruped under its drives.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics/articulation_sim.h"
#include "physics_test_world.h"
#include "solo12_robot.h"
#include "test_support.h"

namespace HX {
namespace {

using Eigen::Vector3f;
namespace robots = HX::Test;
using robots::RobotBody;

constexpr float kG = 9.81f;

class ArticulationPhysics : public ::testing::Test {
 protected:
  static PhysicsConfig zeroGravity() {
    PhysicsConfig c = PhysicsConfig::zUp();
    c.gravity = glm::vec3(0.0f);
    return c;
  }
  PhysicsWorld world{PhysicsConfig::zUp()};
};

TEST_F(ArticulationPhysics, PendulumSwingsWithThePeriodOfItsInertia) {
  const float m = 1.0f, L = 0.5f, Icm = 1e-3f;
  Articulation a = robots::buildRobot(world, robots::pendulum(Vector3f::UnitY(), m, L, Icm), robots::undamped());
  a.setDofState({0.05f}, {0.0f});
  HX::Test::PeriodMeter meter;
  for (int s = 1; s <= 60 * 12; ++s) {
    world.step();
    meter.add(s * world.dt(), a.getDofVelocities()[0]);
  }
  const double expected = 2 * M_PI * std::sqrt((Icm + m * L * L) / (m * kG * L));
  ASSERT_GT(meter.count, 5);
  EXPECT_NEAR(meter.period(), expected, 0.02 * expected);
}

TEST_F(ArticulationPhysics, PendulumReleasedAtRightAngleKeepsItsEnergy) {
  const float m = 1.0f, L = 0.5f, Icm = 1e-3f;
  const double I = Icm + m * L * L;
  Articulation a = robots::buildRobot(world, robots::pendulum(Vector3f::UnitY(), m, L, Icm), robots::undamped());
  a.setDofState({float(M_PI / 2)}, {0.0f});
  const auto energy = [&] {
    const double q = a.getDofPositions()[0], v = a.getDofVelocities()[0];
    return 0.5 * I * v * v - m * kG * L * std::cos(q);
  };
  const double e0 = energy();
  // Semi-implicit Euler keeps the energy within a band of width O(h) that
  // follows the phase of the swing; drift is the change of its mean over a
  // swing, from the first period to the tenth.
  const int period = int(std::round(1.68 / world.dt()));  // the large swing's period
  std::vector<double> mean(10, 0.0);
  for (int s = 0; s < 10 * period; ++s) {
    world.step();
    mean[s / period] += energy() / period;
  }
  EXPECT_LT(std::abs(mean[9] - mean[0]) / (m * kG * L), 0.02);
  EXPECT_LT(std::abs(mean[0] - e0) / (m * kG * L), 0.05);
  // The swing reaches the other side.
  EXPECT_GT(std::abs(a.getDofPositions()[0]), 0.0f);
}

// A bob 0.5 from a vertical axis: gravity exerts no torque on the drive.
Asset::ArticulationDesc turntable() {
  RobotBody base;
  RobotBody arm;
  arm.parent = 0;
  arm.joints = {robots::revolute(Vector3f::UnitZ(), "yaw")};
  arm.inertial = robots::pointMass(1.0f, Vector3f(0.5f, 0, 0));
  return robots::describe({base, arm});
}
constexpr double kTurntableInertia = 1e-3 + 0.25;

TEST_F(ArticulationPhysics, DriveOscillatesAtItsNaturalFrequency) {
  Articulation a = robots::buildRobot(world, turntable(), robots::undamped());
  const float k = 10.0f;
  a.setDriveTargets({0.2f}, k, 0.0f);
  HX::Test::PeriodMeter meter;
  for (int s = 1; s <= 60 * 4; ++s) {
    world.step();
    meter.add(s * world.dt(), a.getDofVelocities()[0]);
  }
  const double expected = 2 * M_PI / std::sqrt(k / kTurntableInertia);
  ASSERT_GT(meter.count, 2);
  EXPECT_NEAR(meter.period(), expected, 0.05 * expected);
}

TEST_F(ArticulationPhysics, DriveSettlesOnItsTargetTurningAboutItsAxis) {
  Articulation a = robots::buildRobot(world, turntable(), robots::undamped());
  const float k = 40.0f, d = 2.0f * std::sqrt(k * float(kTurntableInertia));
  a.setKPs({k});
  a.setKDs({d});
  a.setDriveTargets({0.5f});
  for (int s = 0; s < 60 * 3; ++s) world.step();
  EXPECT_NEAR(a.getDofPositions()[0], 0.5f, 1e-3f);
  EXPECT_NEAR(a.getDofVelocities()[0], 0.0f, 1e-3f);
  // Positive positions turn the child about +axis: its x axis leans to +y.
  const std::vector<float> r = a.getLinkRotationsFlat();
  ASSERT_EQ(r.size(), 8u);
  EXPECT_NEAR(r[6], std::sin(0.25f), 1e-3f);
  EXPECT_NEAR(r[7], std::cos(0.25f), 1e-3f);
  const std::vector<float> p = a.getLinkLinearVelocitiesFlat();
  EXPECT_NEAR(p[3], 0.0f, 1e-3f);
}

TEST_F(ArticulationPhysics, DriveForceNeverExceedsItsLimit) {
  Articulation a = robots::buildRobot(world, turntable(), robots::undamped());
  const float limit = 0.5f;
  a.setKPs({100.0f});
  a.setKDs({10.0f});
  a.setEffortLimits({limit});
  a.setDriveTargets({1.0f});
  const Detail::ArticulationSim* sim = Detail::ArticulationSim::of(a);
  double peak = 0.0;
  float previous = 0.0f;
  for (int s = 0; s < 60; ++s) {
    world.step();
    peak = std::max(peak, std::abs(sim->driveForce(0)));
    const float v = a.getDofVelocities()[0];
    // The acceleration a limited torque can give.
    EXPECT_LE(std::abs(v - previous), limit / kTurntableInertia * world.dt() * 1.001 + 1e-6);
    previous = v;
  }
  EXPECT_NEAR(peak, limit, 1e-4);  // saturated, never above
}

TEST_F(ArticulationPhysics, StiffDriveStaysStableAtTheWorldStep) {
  Articulation a = robots::buildRobot(world, robots::pendulum(Vector3f::UnitY()), robots::undamped());
  a.setDriveTargets({0.5f}, 1e5f, 1e3f);
  for (int s = 0; s < 120; ++s) {
    world.step();
    ASSERT_TRUE(std::isfinite(a.getDofPositions()[0]));
  }
  // Gravity's torque bends a 1e5 N·m/rad drive by about 2.4e-5 rad.
  EXPECT_NEAR(a.getDofPositions()[0], 0.5f, 1e-3f);
  EXPECT_NEAR(a.getDofVelocities()[0], 0.0f, 1e-3f);
}

// Stiffness has no upper bound: past k·h² far above the joint's inertia the
// implicit drive reaches its target within a step, as a stiff position servo,
// and 1e12 or the largest float move the joint as 1e6 does (no faster than
// the target asks: 0.5 rad in one step), finite throughout.
TEST_F(ArticulationPhysics, AnyFiniteStiffnessIsAStiffServo) {
  const auto run = [](float k) {
    HX::Test::QuietWorld w;
    Articulation a = robots::buildRobot(w.world, turntable(), robots::undamped());
    a.setDriveTargets({0.5f}, k, 0.0f);
    std::vector<float> q;
    for (int s = 0; s < 30; ++s) {
      w.world.step();
      q.push_back(a.getDofPositions()[0]);
      EXPECT_LE(std::abs(a.getDofVelocities()[0]), 0.5f / w.world.dt() * 1.01f) << k;
    }
    return q;
  };
  const std::vector<float> servo = run(1e6f);
  EXPECT_NEAR(servo.front(), 0.5f, 1e-3f);
  for (float k : {1e12f, FLT_MAX}) {
    const std::vector<float> q = run(k);
    for (size_t s = 0; s < q.size(); ++s) ASSERT_NEAR(q[s], servo[s], 1e-3f) << "kp " << k << " step " << s;
  }
}

TEST_F(ArticulationPhysics, VelocityDriveReachesItsTargetVelocity) {
  Articulation a = robots::buildRobot(world, turntable(), robots::undamped());
  a.setKDs({5.0f});
  a.setDriveVelocityTargets({2.0f});
  for (int s = 0; s < 120; ++s) world.step();
  EXPECT_NEAR(a.getDofVelocities()[0], 2.0f, 1e-3f);
  // World-space link velocities: the bob's centre of mass circles at 1 m/s.
  const std::vector<float> w = a.getLinkAngularVelocitiesFlat(), v = a.getLinkLinearVelocitiesFlat();
  ASSERT_EQ(w.size(), 6u);
  EXPECT_NEAR(w[5], 2.0f, 1e-3f);
  EXPECT_NEAR(std::hypot(v[3], v[4]), 1.0f, 1e-3f);
  EXPECT_NEAR(v[5], 0.0f, 1e-4f);
  const std::vector<float> r = a.getLinkRotationsFlat();
  const float yaw = 2.0f * std::atan2(r[6], r[7]);
  EXPECT_NEAR(v[3] * std::cos(yaw) + v[4] * std::sin(yaw), 0.0f, 1e-3f);  // tangential to the arm
}

TEST_F(ArticulationPhysics, RestingRobotSleepsAndStiffTargetsWakeIt) {
  Articulation a = robots::buildRobot(world, turntable(), ArticulationConfig::fixedBase());
  const Detail::ArticulationSim* sim = Detail::ArticulationSim::of(a);
  for (int s = 0; s < 60 * 3 && !sim->isSleeping(); ++s) world.step();
  ASSERT_TRUE(sim->isSleeping());
  a.setDriveTargets({0.5f});  // stored stiffness 0: written, no wake
  EXPECT_TRUE(sim->isSleeping());
  a.setKPs({10.0f});
  a.setKDs({2.0f});
  a.setDriveTargets({0.5f});
  EXPECT_FALSE(sim->isSleeping());
  for (int s = 0; s < 60 * 4; ++s) world.step();
  EXPECT_NEAR(a.getDofPositions()[0], 0.5f, 1e-2f);
}

// A wake between steps restarts the sleep timer whether or not the robot
// sleeps (an awake one's colliders are left as the step left them).
TEST_F(ArticulationPhysics, WakingARestingRobotEveryStepKeepsItAwake) {
  Articulation a = robots::buildRobot(world, turntable(), ArticulationConfig::fixedBase());
  Detail::ArticulationSim* sim = Detail::ArticulationSim::of(a);
  for (int s = 0; s < 60 * 6; ++s) {
    sim->wake();
    world.step();
    ASSERT_FALSE(sim->isSleeping()) << "step " << s;
  }
  int s = 0;
  while (s < 60 * 3 && !sim->isSleeping()) world.step(), ++s;
  EXPECT_TRUE(sim->isSleeping());
  sim->wake();
  EXPECT_FALSE(sim->isSleeping());
  world.step();
  EXPECT_FALSE(sim->isSleeping());
}

TEST_F(ArticulationPhysics, ArmatureSlowsTheDriveAsAddedInertia) {
  Articulation a = robots::buildRobot(world, turntable(), robots::undamped());
  const float k = 10.0f, armature = 0.75f;
  a.setArmatures({armature});
  a.setDriveTargets({0.2f}, k, 0.0f);
  HX::Test::PeriodMeter meter;
  for (int s = 1; s <= 60 * 8; ++s) {
    world.step();
    meter.add(s * world.dt(), a.getDofVelocities()[0]);
  }
  const double expected = 2 * M_PI / std::sqrt(k / (kTurntableInertia + armature));
  ASSERT_GT(meter.count, 2);
  EXPECT_NEAR(meter.period(), expected, 0.05 * expected);
}

TEST_F(ArticulationPhysics, RootAndLinkDampingDecayVelocitiesExponentially) {
  PhysicsWorld still(zeroGravity());
  const int n = 30;
  const double h = still.dt();
  ArticulationConfig config = robots::undamped();
  config.fix_base = false;
  config.root_linear_damping = 0.5f;
  config.root_angular_damping = 2.0f;
  RobotBody box;
  box.inertial = robots::pointMass(2.0f, Vector3f::Zero(), 0.1f);
  Articulation root = robots::buildRobot(still, robots::describe({box}), config);
  root.setRootState(PhysicsPose{}, glm::vec3(1, 0, 0), glm::vec3(0, 0, 1));

  ArticulationConfig links = robots::undamped();
  links.link_angular_damping = 1.0f;
  Articulation arm = robots::buildRobot(still, turntable(), links);
  arm.setDofState({0.0f}, {1.0f});

  for (int s = 0; s < n; ++s) still.step();
  EXPECT_NEAR(root.getRootLinearVelocityFlat()[0], std::pow(1.0 + 0.5 * h, -n), 1e-5);
  EXPECT_NEAR(root.getRootAngularVelocityFlat()[2], std::pow(1.0 + 2.0 * h, -n), 1e-5);
  EXPECT_NEAR(arm.getDofVelocities()[0], std::pow(1.0 + 1.0 * h, -n), 1e-5);
}

TEST_F(ArticulationPhysics, JointLimitStopsTheJoint) {
  Asset::ArticulationDesc desc = turntable();
  desc.joints[1][0].lo_limit = -0.3f;
  desc.joints[1][0].hi_limit = 0.3f;
  Articulation a = robots::buildRobot(world, desc, robots::undamped());
  a.setDriveTargets({1.0f}, 50.0f, 5.0f);
  for (int s = 0; s < 120; ++s) world.step();
  EXPECT_NEAR(a.getDofPositions()[0], 0.3f, 0.01f);
}

TEST_F(ArticulationPhysics, JointForceActsForOneStep) {
  PhysicsWorld still(zeroGravity());
  Articulation a = robots::buildRobot(still, turntable(), robots::undamped());
  a.setJointForces({2.0f});
  still.step();
  const float v = a.getDofVelocities()[0];
  EXPECT_NEAR(v, 2.0 / kTurntableInertia * still.dt(), 1e-4);
  EXPECT_EQ(a.getDofForces(), std::vector<float>{2.0f});
  still.step();
  EXPECT_NEAR(a.getDofVelocities()[0], v, 1e-6f);
}

// Body 1 on a left-handed three-axis joint: axes x, z, y.
Asset::ArticulationDesc ballJoint() {
  RobotBody base;
  RobotBody ball;
  ball.parent = 0;
  ball.offset = Vector3f(0, 0, 0.3f);
  ball.joints = {robots::revolute(Vector3f::UnitX(), "rx"), robots::revolute(Vector3f::UnitZ(), "rz"),
                 robots::revolute(Vector3f::UnitY(), "ry")};
  ball.inertial = robots::pointMass(1.0f, Vector3f(0.2f, 0.1f, 0.3f), 0.01f);
  return robots::describe({base, ball});
}

// Body 1, 0.3 above the fixed base, on a ball (or three hinges about its x,
// y and z), its centre of mass off the pivot; unlimited unless given limits.
Asset::ArticulationDesc bodyOnABall(bool ball, float lower = -Asset::JointDesc::kNoLimit,
                                    float upper = Asset::JointDesc::kNoLimit) {
  RobotBody base;
  RobotBody body;
  body.parent = 0;
  body.offset = Vector3f(0, 0, 0.3f);
  body.joints = robots::ballJoint("ball", ball);
  for (Asset::JointDesc& j : body.joints) {
    j.lo_limit = lower;
    j.hi_limit = upper;
  }
  body.inertial = robots::pointMass(1.0f, Vector3f(0.2f, 0.1f, 0.3f), 0.01f);
  body.inertial.diag_inertia = Vector3f(0.01f, 0.02f, 0.03f);
  return robots::describe({base, body});
}

// The body of bodyOnABall on three hinges about x, then the turned y, then
// the twice-turned z, as three bodies (the two before it massless, at the
// pivot): the chain of one-DOF joints whose angles a ball's DOFs are (three
// such hinges of one body are built as a ball).
Asset::ArticulationDesc bodyOnAChainOfHinges() {
  const Asset::ArticulationDesc ball = bodyOnABall(true);
  std::vector<RobotBody> bodies(4);
  const std::vector<Asset::JointDesc> hinges = robots::ballJoint("ball", false);
  for (int k = 0; k < 3; ++k) {
    RobotBody& b = bodies[k + 1];
    b.parent = k;
    b.offset = k == 0 ? Vector3f(0, 0, 0.3f) : Vector3f::Zero();
    b.joints = {hinges[k]};
    b.inertial = k < 2 ? robots::pointMass(0.0f, Vector3f::Zero(), 0.0f) : ball.inertials.at(1);
  }
  bodies[0].inertial = ball.inertials.at(0);
  return robots::describe(bodies);
}

// Each DOF of a three-axis joint is driven to its target, and the body is
// turned as the axes turn in entry order, each with the ones before it: on
// three hinges in a left-handed order (whose swings then swap in the
// engine's DOF order), and on a ball.
struct MultiAxisDriveCase {
  const char* label;
  Asset::ArticulationDesc (*describe)();
  std::array<Vector3f, 3> axes;  // in entry order
  std::vector<float> target;
  std::vector<int> gpuIndices;
};

class ArticulationMultiAxisDrive : public ArticulationPhysics,
                                   public ::testing::WithParamInterface<MultiAxisDriveCase> {};

TEST_P(ArticulationMultiAxisDrive, MultiAxisJointDrivesEachAxis) {
  const MultiAxisDriveCase& c = GetParam();
  PhysicsWorld still(zeroGravity());
  Articulation a = robots::buildRobot(still, c.describe(), robots::undamped());
  ASSERT_EQ(a.numDofs(), 3);
  a.setDriveTargets(c.target, 50.0f, 5.0f);
  for (int s = 0; s < 240; ++s) still.step();
  const std::vector<float> q = a.getDofPositions();
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(q[d], c.target[d], 1e-3f) << d;
  for (const float v : a.getDofVelocities()) EXPECT_NEAR(v, 0.0f, 1e-3f);
  const Eigen::Quaternionf expected = Eigen::AngleAxisf(c.target[0], c.axes[0]) *
                                      Eigen::AngleAxisf(c.target[1], c.axes[1]) *
                                      Eigen::AngleAxisf(c.target[2], c.axes[2]);
  const std::vector<float> r = a.getLinkRotationsFlat();
  const Eigen::Quaternionf got(r[7], r[4], r[5], r[6]);
  EXPECT_LT(got.angularDistance(expected), 1e-3f);
  const std::vector<float> p = a.getLinkPositionsFlat();
  EXPECT_NEAR(p[3], 0.0f, 1e-4f);
  EXPECT_NEAR(p[5], 0.3f, 1e-4f);
  EXPECT_EQ(a.getDofGpuIndices(), c.gpuIndices);
}

INSTANTIATE_TEST_SUITE_P(
    Joints, ArticulationMultiAxisDrive,
    ::testing::Values(MultiAxisDriveCase{"LeftHandedHinges",
                                         ballJoint,
                                         {Vector3f::UnitX(), Vector3f::UnitZ(), Vector3f::UnitY()},
                                         {0.3f, -0.2f, 0.4f},
                                         {0, 2, 1}},
                      MultiAxisDriveCase{"Ball",
                                         [] { return bodyOnABall(true); },
                                         {Vector3f::UnitX(), Vector3f::UnitY(), Vector3f::UnitZ()},
                                         {0.3f, -1.2f, 2.0f},
                                         {0, 1, 2}}),
    [](const auto& info) { return std::string(info.param.label); });

// A two-axis joint with a prismatic entry slides along it: the entries
// move the body in entry order, each along or about an axis the ones
// before it have turned.
struct MixedAxesCase {
  const char* label;
  bool slideFirst;
  Vector3f position;  // of body 1 at slide 0.25 and hinge a quarter turn about z
};

class ArticulationMixedAxes : public ArticulationPhysics, public ::testing::WithParamInterface<MixedAxesCase> {};

TEST_P(ArticulationMixedAxes, SlideEntryTranslatesTheBody) {
  PhysicsWorld still(zeroGravity());
  RobotBody base;
  RobotBody body;
  body.parent = 0;
  body.offset = Vector3f(0, 0, 1);
  const Asset::JointDesc slide = robots::prismatic(Vector3f::UnitX(), "slide");
  const Asset::JointDesc hinge = robots::revolute(Vector3f::UnitZ(), "hinge");
  body.joints = GetParam().slideFirst ? std::vector{slide, hinge} : std::vector{hinge, slide};
  body.inertial = robots::pointMass(1.0f, Vector3f::Zero(), 0.01f);
  Articulation a = robots::buildRobot(still, robots::describe({base, body}), robots::undamped());
  const float quarter = float(M_PI / 2);
  a.setDofState(GetParam().slideFirst ? std::vector{0.25f, quarter} : std::vector{quarter, 0.25f}, {0.0f, 0.0f});
  const std::vector<float> p = a.getLinkPositionsFlat();
  EXPECT_LT((Vector3f(p[3], p[4], p[5]) - GetParam().position).norm(), 1e-4f);
  const std::vector<float> r = a.getLinkRotationsFlat();
  const Eigen::Quaternionf got(r[7], r[4], r[5], r[6]);
  EXPECT_LT(got.angularDistance(Eigen::Quaternionf(Eigen::AngleAxisf(quarter, Vector3f::UnitZ()))), 1e-4f);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArticulationMixedAxes,
                         ::testing::Values(MixedAxesCase{"SlideThenHinge", true, Vector3f(0.25f, 0, 1)},
                                           MixedAxesCase{"HingeThenSlide", false, Vector3f(0, 0.25f, 1)}),
                         [](const auto& info) { return std::string(info.param.label); });

// A body on a chain of one-DOF joints, the root's (jointed to the world) or
// a child's, at any angles between their axes: the entries move the body in
// entry order, each about or along its axis as the ones before it have
// turned it, and the body they carry follows; under gravity the joints keep
// the body where its joint positions put it in its parent's frame (the
// world holding a root's in place, under a fixed or a free base
// configuration alike).
struct ChainCase {
  const char* label;
  bool onRoot;
  std::vector<Asset::JointDesc> joints;
  std::vector<float> positions;
};

class ArticulationJointChain : public ArticulationPhysics, public ::testing::WithParamInterface<ChainCase> {};

// The pose of a body of rest pose `rest` on `joints` at `q`.
Eigen::Isometry3f chainPose(const Eigen::Isometry3f& rest, const std::vector<Asset::JointDesc>& joints,
                            const std::vector<float>& q) {
  Eigen::Isometry3f pose = rest;
  for (size_t k = 0; k < joints.size(); ++k) {
    const Vector3f axis = joints[k].axis.normalized();
    if (joints[k].type == Asset::JointDesc::PRISMATIC)
      pose.translate(q[k] * axis);
    else
      pose.rotate(Eigen::AngleAxisf(q[k], axis));
  }
  return pose;
}

Eigen::Isometry3f linkPose(const Articulation& a, int link) {
  const std::vector<float> p = a.getLinkPositionsFlat(), r = a.getLinkRotationsFlat();
  Eigen::Isometry3f pose = Eigen::Isometry3f::Identity();
  pose.translate(Vector3f(p[3 * link], p[3 * link + 1], p[3 * link + 2]));
  pose.rotate(Eigen::Quaternionf(r[4 * link + 3], r[4 * link], r[4 * link + 1], r[4 * link + 2]));
  return pose;
}

void expectPose(const Eigen::Isometry3f& got, const Eigen::Isometry3f& expected, float tolerance,
                const std::string& what) {
  EXPECT_LT((got.translation() - expected.translation()).norm(), tolerance) << what;
  EXPECT_LT(Eigen::Quaternionf(got.rotation()).angularDistance(Eigen::Quaternionf(expected.rotation())), tolerance)
      << what;
}

TEST_P(ArticulationJointChain, MovesTheBodyInEntryOrderAboutItsOwnAxes) {
  const ChainCase& c = GetParam();
  // The jointed body, 0.4 along y of its parent (the world for the root)
  // and turned about z; a welded body 0.5 along its x.
  RobotBody base;
  base.inertial = robots::pointMass(2.0f, Vector3f::Zero());
  RobotBody jointed;
  jointed.offset = Vector3f(0.1f, 0.4f, 1.0f);
  jointed.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(0.4f, Vector3f::UnitZ()));
  jointed.joints = c.joints;
  jointed.inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0.05f, -0.2f), 0.01f);
  RobotBody welded;
  welded.offset = Vector3f(0.5f, 0, 0);
  welded.inertial = robots::pointMass(0.5f, Vector3f::Zero());
  std::vector<RobotBody> bodies{jointed, welded};
  if (!c.onRoot) bodies.insert(bodies.begin(), base);
  for (size_t i = 1; i < bodies.size(); ++i) bodies[i].parent = int(i) - 1;
  const int body = c.onRoot ? 0 : 1;
  const Asset::ArticulationDesc desc = robots::describe(bodies);
  const Eigen::Isometry3f rest = Eigen::Translation3f(jointed.offset) * jointed.rotation;  // in its parent's frame
  const Eigen::Isometry3f weldedOffset(Eigen::Translation3f(welded.offset));

  for (const bool fixed : {true, false}) {
    HX::Test::StreamCapture err(std::cerr);  // the free base's warning: ArticulationBuild
    PhysicsWorld w(PhysicsConfig::zUp());
    ArticulationConfig config = robots::undamped();
    config.fix_base = fixed;
    Articulation a = robots::buildRobot(w, desc, config);
    const std::string what = std::string(fixed ? "fixed" : "free") + " base config";
    ASSERT_EQ(a.numLinks(), int(bodies.size())) << what;
    ASSERT_EQ(a.numDofs(), int(c.joints.size())) << what;
    // The parent's frame: the world's, or the base link's (which falls with
    // a free base).
    const auto parent = [&] { return c.onRoot ? Eigen::Isometry3f::Identity() : linkPose(a, 0); };
    expectPose(linkPose(a, body), rest, 1e-5f, what + ", at rest");

    a.setDofState(c.positions, std::vector<float>(c.positions.size(), 0.0f));
    EXPECT_EQ(a.getDofPositions(), c.positions) << what;
    const Eigen::Isometry3f moved = parent() * chainPose(rest, c.joints, c.positions);
    expectPose(linkPose(a, body), moved, 1e-5f, what);
    expectPose(linkPose(a, body + 1), moved * weldedOffset, 1e-5f, what + ", welded body");

    for (int s = 0; s < 60; ++s) w.step();
    const std::vector<float> q = a.getDofPositions();
    const Eigen::Isometry3f now = linkPose(a, body);
    EXPECT_GT((now.translation() - moved.translation()).norm() +
                  Eigen::Quaternionf(now.rotation()).angularDistance(Eigen::Quaternionf(moved.rotation())),
              1e-3f)
        << what << ": gravity moved nothing";
    expectPose(linkPose(a, body), parent() * chainPose(rest, c.joints, q), 1e-4f, what + ", after 1 s");
  }
}

const Vector3f kSkew(0, 0.6f, 0.8f);

INSTANTIATE_TEST_SUITE_P(
    Joints, ArticulationJointChain,
    ::testing::Values(
        ChainCase{"RootHinge", true, {robots::revolute(Vector3f::UnitY(), "swing")}, {0.3f}},
        ChainCase{"RootSlide", true, {robots::prismatic(Vector3f(1, 0, 1), "lift")}, {0.25f}},
        ChainCase{"RootSlideAndHinge",
                  true,
                  {robots::prismatic(Vector3f::UnitX(), "cart"), robots::revolute(Vector3f::UnitY(), "tilt")},
                  {0.25f, 0.3f}},
        ChainCase{"RootPlanar",
                  true,
                  {robots::prismatic(Vector3f::UnitX(), "rootx"), robots::prismatic(Vector3f::UnitZ(), "rootz"),
                   robots::revolute(Vector3f::UnitY(), "rooty")},
                  {0.25f, -0.1f, 0.5f}},
        ChainCase{"RootSkewHinges",
                  true,
                  {robots::revolute(Vector3f::UnitY(), "hip"), robots::revolute(kSkew, "abduct")},
                  {0.3f, -0.4f}},
        ChainCase{"SkewHinges",
                  false,
                  {robots::revolute(Vector3f::UnitY(), "hip"), robots::revolute(kSkew, "abduct")},
                  {0.3f, -0.4f}},
        ChainCase{"SkewHingeTriple",
                  false,
                  {robots::revolute(Vector3f::UnitX(), "a"), robots::revolute(Vector3f(0.6f, 0.8f, 0), "b"),
                   robots::revolute(Vector3f(0, 0.6f, -0.8f), "c")},
                  {0.3f, -0.4f, 0.5f}},
        ChainCase{"SlideAndSkewHinge",
                  false,
                  {robots::prismatic(Vector3f::UnitZ(), "lift"), robots::revolute(Vector3f(0.6f, 0.8f, 0), "turn")},
                  {0.2f, 0.5f}},
        // A ball's three positions are the angles of the chain of its three
        // rotations.
        ChainCase{"Ball", false, robots::ballJoint("ball"), {0.3f, -0.4f, 0.5f}},
        ChainCase{"RootBallPastHalfATurn", true, robots::ballJoint("ball"), {4.0f, 1.2f, -2.5f}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- stiff drives --------------------------------------------------------

// The corpus solo12 on a fixed base, its legs in the air, every joint driven
// 0.1 rad from where it rests (kd 0, 1/240 s, no gravity): the joints' error
// after the first step, the largest error after it, and the fastest link
// over 1 s.
struct StiffRun {
  float first = 0.0f, after = 0.0f, fastest = 0.0f;
};

StiffRun driveSolo12(const std::filesystem::path& corpus, float kp, float effort) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = 1.0f / 240.0f;
  wc.gravity = glm::vec3(0.0f);
  robots::QuietWorld w(wc);
  ArticulationConfig config = robots::undamped();
  config.sleep_threshold = 0.0f;
  Articulation a = robots::buildRobot(w.world, robots::solo12(corpus), config);
  a.resetRoot(PhysicsPose{glm::vec3(0, 0, 1), robots::kIdentity});
  const int n = a.numDofs();
  a.setKPs(std::vector<float>(n, kp));
  a.setKDs(std::vector<float>(n, 0.0f));
  a.setEffortLimits(std::vector<float>(n, effort));
  const std::vector<float> target(n, 0.1f);
  a.setDriveTargets(target);
  StiffRun run;
  for (int s = 1; s <= 240; ++s) {
    w.world.step();
    const std::vector<float> q = a.getDofPositions(), v = a.getLinkLinearVelocitiesFlat();
    float error = 0.0f;
    for (int d = 0; d < n; ++d) error = std::max(error, std::abs(q[d] - target[d]));
    if (s == 1) run.first = error;
    else run.after = std::max(run.after, error);
    for (size_t k = 0; k < v.size(); k += 3)
      run.fastest = std::max(run.fastest, glm::length(glm::vec3(v[k], v[k + 1], v[k + 2])));
  }
  return run;
}

// Any finite stiffness simulates, and a stiff drive does not move a robot as
// a soft one does: kp 1e12 takes every joint to its target in the first
// step (within the 2.4 mrad the preset's 16 iterations leave of the twelve
// coupled drives), as fast as that takes the links (14 m/s at the fastest),
// and holds it there; kp 10 has barely moved them after the first step
// (2.2 m/s at the fastest over the second); an effort limit bounds what the
// stiff drive does (0.1 N·m: under 1 m/s).
TEST(ArticulationStiffDrives, ReachTheirTargetInAStepUnlessTheirEffortIsBounded) {
  HX_REQUIRE_CORPUS(corpus);
  const StiffRun stiff = driveSolo12(corpus, 1e12f, FLT_MAX);
  const StiffRun soft = driveSolo12(corpus, 10.0f, FLT_MAX);
  const StiffRun limited = driveSolo12(corpus, 1e12f, 0.1f);
  EXPECT_LT(stiff.first, 5e-3f);
  EXPECT_LT(stiff.after, 5e-3f);
  EXPECT_GT(stiff.fastest, 10.0f);
  EXPECT_GT(soft.first, 0.05f);
  EXPECT_LT(soft.fastest, 0.5f * stiff.fastest);
  EXPECT_LT(limited.fastest, 0.2f * stiff.fastest);
}

// Drives whose targets lie at, 0.05 rad inside or 0.05 rad past every
// joint's upper limit (solo12's are at 10 rad, a turn and a half from where
// it starts), set once with uniform gains and no force limit: the corpus
// solo12 released 0.65 m above the ground on a free base, or held there on
// a fixed one, 2 s on one thread. Every link stays finite and turns
// relative to the root no faster than the configuration's cap (25 rad/s
// free, 100 rad/s fixed): a stiff drive far from its target turns its joint
// towards it at the cap. Its impulse asked within one step for the whole
// turn to the target and threw the robot off the ground whenever a foot
// struck it: 67 of the 108 free-base cases ended with every link NaN (kp
// 1e12 at 1/60 s from step 29, kp 100 and kd 1 at 1/200 s from step 212),
// and others reached 27 to 87 m/s (kp 100 at 1/500 s). On the free base the
// fastest link stays below 25 m/s (13 m/s at the most, kp 1e4 at 1/200 s),
// and kp 1e12 moves the robot as kp 1e4 does. On the fixed base the legs
// whirl in the air at the cap, whatever the stiffness, their fastest link
// at 23 to 26 m/s.
struct LimitDriveCase {
  float kp, kd;
  int rate;    // steps per second
  float past;  // rad beyond the upper limits (negative: inside them)
  bool fixedBase;
};

std::string limitDriveName(const ::testing::TestParamInfo<LimitDriveCase>& info) {
  const LimitDriveCase& c = info.param;
  const char* where = c.past > 0 ? "Past" : c.past < 0 ? "Inside" : "At";
  char kp[16];
  std::snprintf(kp, sizeof kp, "%g", c.kp);
  std::string name = std::string(c.fixedBase ? "Fixed" : "Free") + "Kp" + kp + "Kd" + std::to_string(int(c.kd)) +
                     "Hz" + std::to_string(c.rate) + where;
  std::erase_if(name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); });
  return name;
}

class ArticulationDrivesIntoLimits : public ::testing::TestWithParam<LimitDriveCase> {};

TEST_P(ArticulationDrivesIntoLimits, StayFiniteAndWithinTheTurningCap) {
  HX_REQUIRE_CORPUS(corpus);
  static const Asset::ArticulationDesc solo = robots::solo12(corpus);
  const LimitDriveCase& c = GetParam();
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = 1.0f / static_cast<float>(c.rate);
  wc.cpu_dispatcher_threads = 1;
  robots::QuietWorld w(wc);
  w.world.addDefaultGround();
  const ArticulationConfig config = c.fixedBase ? ArticulationConfig::fixedBase() : ArticulationConfig::freeBase();
  Articulation a = robots::buildRobot(w.world, solo, config);
  a.resetRoot(PhysicsPose{glm::vec3(0, 0, 0.65f), robots::kIdentity});
  std::vector<float> targets;
  for (const std::array<float, 2>& limits : a.getDofLimits()) targets.push_back(limits[1] + c.past);
  a.setDriveTargets(targets, c.kp, c.kd);
  float fastest = 0.0f, fastestTurn = 0.0f;
  for (int s = 1; s <= 2 * c.rate; ++s) {
    w.world.step();
    const std::vector<float> v = a.getLinkLinearVelocitiesFlat(), omega = a.getLinkAngularVelocitiesFlat();
    const glm::vec3 root(omega[0], omega[1], omega[2]);
    for (size_t k = 0; k < v.size(); k += 3) {
      const float speed = glm::length(glm::vec3(v[k], v[k + 1], v[k + 2]));
      const float turn = glm::length(glm::vec3(omega[k], omega[k + 1], omega[k + 2]) - root);
      ASSERT_TRUE(std::isfinite(speed) && std::isfinite(turn)) << "link " << k / 3 << " at step " << s;
      fastest = std::max(fastest, speed);
      fastestTurn = std::max(fastestTurn, turn);
    }
  }
  std::cerr << limitDriveName({c, 0}) << ": fastest link " << fastest << " m/s, turning " << fastestTurn
            << " rad/s\n";
  EXPECT_LT(fastestTurn, 1.01f * config.max_angular_velocity);
  EXPECT_LT(fastest, c.fixedBase ? 27.0f : 25.0f);
}

std::vector<LimitDriveCase> limitDriveCases() {
  std::vector<LimitDriveCase> cases;
  for (const float kp : {1.0f, 1e2f, 1e4f, 1e12f})
    for (const float kd : {0.0f, 1.0f, 100.0f})
      for (const int rate : {60, 200, 500})
        for (const float past : {0.0f, -0.05f, 0.05f}) cases.push_back({kp, kd, rate, past, false});
  // The fixed base at the ends of the gains and steps.
  for (const float kp : {1.0f, 1e4f, 1e12f})
    for (const float kd : {0.0f, 100.0f})
      for (const int rate : {60, 500}) cases.push_back({kp, kd, rate, -0.05f, true});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Gains, ArticulationDrivesIntoLimits, ::testing::ValuesIn(limitDriveCases()),
                         limitDriveName);

// ---- ball joints --------------------------------------------------------

// A ball moves as the chain of its three rotations (which the engine built
// for a ball, and for three such hinges, before) wherever that chain is
// regular: the same state, drives and joint forces give the same motion, in
// the same DOFs.
struct BallMotionCase {
  const char* label;
  std::vector<float> positions, velocities;
  std::vector<float> targets;  // empty: no drive
  std::vector<float> forces;   // joint forces of the first step
};

class ArticulationBallMotion : public ArticulationPhysics, public ::testing::WithParamInterface<BallMotionCase> {};

TEST_P(ArticulationBallMotion, FollowsItsChainOfHinges) {
  const BallMotionCase& c = GetParam();
  // The two integrate different coordinates, each to first order in the
  // step: at 1/4 ms they agree to about 5e-4 rad and 0.5 % in rate over
  // the 0.25 s compared.
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 2.5e-4f;
  PhysicsWorld w(config);
  Articulation ball = robots::buildRobot(w, bodyOnABall(true), robots::undamped());
  Articulation chain = robots::buildRobot(w, bodyOnAChainOfHinges(), robots::undamped());
  // One spherical link, where the chain has two massless links before the body's.
  EXPECT_EQ(Detail::ArticulationSim::of(ball)->body->getNumLinks(), 1);
  EXPECT_EQ(Detail::ArticulationSim::of(chain)->body->getNumLinks(), 3);
  EXPECT_EQ(ball.getDofNames(), chain.getDofNames());
  for (Articulation* a : {&ball, &chain}) {
    a->setDofState(c.positions, c.velocities);
    if (!c.targets.empty()) a->setDriveTargets(c.targets, 20.0f, 1.0f);
    if (!c.forces.empty()) a->setJointForces(c.forces);
  }
  EXPECT_EQ(ball.getDofPositions(), c.positions);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(ball.getDofVelocities()[d], c.velocities[d], 1e-5f) << d;
  for (int s = 1; s <= 1000; ++s) {
    w.step();
    if (s % 250) continue;
    const std::vector<float> q = ball.getDofPositions(), qc = chain.getDofPositions();
    const std::vector<float> v = ball.getDofVelocities(), vc = chain.getDofVelocities();
    for (int d = 0; d < 3; ++d) {
      EXPECT_NEAR(q[d], qc[d], 1e-3f) << "DOF " << d << " at step " << s;
      EXPECT_NEAR(v[d], vc[d], 1e-2f * std::max(1.0f, std::abs(vc[d]))) << "DOF " << d << " at step " << s;
    }
    expectPose(linkPose(ball, 1), linkPose(chain, 3), 1e-3f, "step " + std::to_string(s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationBallMotion,
    ::testing::Values(BallMotionCase{"Swinging", {0.3f, -0.5f, 0.7f}, {1.0f, -2.0f, 0.5f}, {}, {}},
                      BallMotionCase{"Driven", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.4f, -0.3f, 0.6f}, {}},
                      BallMotionCase{
                          "PushedByJointForces", {0.2f, 0.1f, -0.3f}, {0, 0, 0}, {}, {30.0f, -20.0f, 10.0f}}),
    [](const auto& info) { return std::string(info.param.label); });

// Its angles follow a ball turned through whole turns and through the pose
// where the first and last turn share an axis (a chain of hinges is singular
// there): a body with its mass at the pivot, spun without gravity, turns at
// a constant rate about one of its axes, and the angle of that axis rises
// with it, step by step.
struct BallSpinCase {
  const char* label;
  std::vector<float> positions, velocities;
  int dof;  // the angle that rises
};

class ArticulationBallSpin : public ArticulationPhysics, public ::testing::WithParamInterface<BallSpinCase> {};

TEST_P(ArticulationBallSpin, AnglesRiseContinuously) {
  const BallSpinCase& c = GetParam();
  PhysicsWorld still(zeroGravity());
  Asset::ArticulationDesc desc = bodyOnABall(true);
  desc.inertials[1] = robots::pointMass(1.0f, Vector3f::Zero(), 0.01f);
  Articulation a = robots::buildRobot(still, desc, robots::undamped());
  a.setDofState(c.positions, c.velocities);
  std::vector<float> last = a.getDofPositions();
  const int steps = 240;  // 4 s
  for (int s = 0; s < steps; ++s) {
    still.step();
    const std::vector<float> q = a.getDofPositions();
    for (int d = 0; d < 3; ++d) ASSERT_NEAR(q[d], last[d], 0.1f) << "DOF " << d << " at step " << s;
    last = q;
  }
  const float expected = c.positions[c.dof] + c.velocities[c.dof] * steps * still.dt();
  EXPECT_NEAR(last[c.dof], expected, 1e-3f);
  EXPECT_NEAR(a.getDofVelocities()[c.dof], c.velocities[c.dof], 1e-3f);
  for (int d = 0; d < 3; ++d) {
    if (d != c.dof) {
      EXPECT_NEAR(last[d], c.positions[d], 1e-3f) << d;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArticulationBallSpin,
    ::testing::Values(BallSpinCase{"WholeTurnsOfTheFirst", {0, 0.3f, 0}, {5.0f, 0, 0}, 0},
                      BallSpinCase{"WholeTurnsOfTheLast", {0.4f, -0.2f, 0}, {0, 0, -5.0f}, 2},
                      BallSpinCase{"ThroughTheMiddleQuarterTurn", {0, 1.2f, 0}, {0, 1.0f, 0}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

// A ball's per-axis limits hold its angles: released swinging hard under
// gravity, each angle stays within its range, and the ball reaches it.
TEST_F(ArticulationPhysics, BallLimitsHoldEachAngle) {
  constexpr float kRange = 0.2f;
  Articulation a = robots::buildRobot(world, bodyOnABall(true, -kRange, kRange), robots::undamped());
  a.setDofState({0, 0, 0}, {4.0f, -4.0f, 4.0f});
  float widest = 0.0f;
  for (int s = 0; s < 120; ++s) {
    world.step();
    for (const float q : a.getDofPositions()) {
      ASSERT_LE(std::abs(q), kRange + 0.01f) << "step " << s;
      widest = std::max(widest, std::abs(q));
    }
  }
  EXPECT_GT(widest, kRange - 0.01f);
}

// Where the root state tests put the root: (1, 2, 3), half a radian about z.
const PhysicsPose kTeleport{glm::vec3(1, 2, 3), glm::angleAxis(0.5f, glm::vec3(0, 0, 1))};

void expectRootAtTheTeleport(const Articulation& a) {
  const std::vector<float> p = a.getRootPositionFlat(), r = a.getRootRotationFlat();
  EXPECT_NEAR(p[0], 1.0f, 1e-5f);
  EXPECT_NEAR(p[1], 2.0f, 1e-5f);
  EXPECT_NEAR(p[2], 3.0f, 1e-5f);
  EXPECT_NEAR(r[2], std::sin(0.25f), 1e-5f);
  EXPECT_NEAR(r[3], std::cos(0.25f), 1e-5f);
}

// A root on joints of its own is placed by moving the world anchor of its
// joints with it: the root lands where it is put, its joints keep their
// positions and velocities, and the velocities given are not used.
TEST_F(ArticulationPhysics, RootStateOfARootOnJointsMovesItsAnchor) {
  PhysicsWorld still(zeroGravity());
  RobotBody cart;
  cart.offset = Vector3f(0, 0, 1);
  cart.joints = {robots::prismatic(Vector3f::UnitX(), "cart")};
  cart.inertial = robots::pointMass(1.0f, Vector3f::Zero());
  RobotBody pole;
  pole.parent = 0;
  pole.offset = Vector3f(0, 0, 0.5f);
  pole.inertial = robots::pointMass(0.1f, Vector3f::Zero());
  Articulation a = robots::buildRobot(still, robots::describe({cart, pole}), robots::undamped());
  a.setDofState({0.3f}, {0.5f});
  a.setRootState(kTeleport, glm::vec3(7, 0, 0), glm::vec3(0, 0, 7));
  expectRootAtTheTeleport(a);
  EXPECT_NEAR(a.getDofPositions()[0], 0.3f, 1e-5f);
  EXPECT_NEAR(a.getDofVelocities()[0], 0.5f, 1e-5f);
  // The root moves with its joint: along its turned x, not with the given velocities.
  const std::vector<float> v = a.getRootLinearVelocityFlat();
  EXPECT_NEAR(v[0], 0.5f * std::cos(0.5f), 1e-5f);
  EXPECT_NEAR(v[1], 0.5f * std::sin(0.5f), 1e-5f);
  EXPECT_NEAR(v[2], 0.0f, 1e-5f);
  EXPECT_NEAR(a.getRootAngularVelocityFlat()[2], 0.0f, 1e-5f);
  EXPECT_NEAR(a.getLinkPositionsFlat()[5], 3.5f, 1e-5f);
  // Back at joint position 0 it stands on the moved anchor, 0.3 behind.
  a.setDofState({0.0f}, {0.0f});
  EXPECT_NEAR(a.getRootPositionFlat()[0], 1.0f - 0.3f * std::cos(0.5f), 1e-5f);
  EXPECT_NEAR(a.getRootPositionFlat()[1], 2.0f - 0.3f * std::sin(0.5f), 1e-5f);
  for (int s = 0; s < 60; ++s) still.step();
  EXPECT_NEAR(a.getRootPositionFlat()[0], 1.0f - 0.3f * std::cos(0.5f), 1e-5f);
}

TEST_F(ArticulationPhysics, PrismaticDriveSlidesAlongItsAxis) {
  PhysicsWorld still(zeroGravity());
  RobotBody base;
  RobotBody slider;
  slider.parent = 0;
  slider.offset = Vector3f(0, 0, 1);
  slider.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(float(M_PI / 2), Vector3f::UnitZ()));
  slider.joints = {robots::prismatic(Vector3f::UnitX(), "slide")};
  slider.inertial = robots::pointMass(2.0f, Vector3f(0.1f, 0, 0));
  Articulation a = robots::buildRobot(still, robots::describe({base, slider}), robots::undamped());
  a.setDriveTargets({0.25f}, 200.0f, 40.0f);
  for (int s = 0; s < 240; ++s) still.step();
  EXPECT_NEAR(a.getDofPositions()[0], 0.25f, 1e-3f);
  // The slider's x is world y after its quarter turn.
  const std::vector<float> p = a.getLinkPositionsFlat();
  EXPECT_NEAR(p[3], 0.0f, 1e-4f);
  EXPECT_NEAR(p[4], 0.25f, 1e-3f);
  EXPECT_NEAR(p[5], 1.0f, 1e-4f);
}

TEST_F(ArticulationPhysics, FreeBaseFallsStraightWhateverItsCentreOfMass) {
  RobotBody root;
  root.offset = Vector3f(0, 0, 5);
  root.inertial = robots::pointMass(3.0f, Vector3f(0.2f, -0.1f, 0.05f), 0.02f);
  root.inertial.quat = Eigen::Quaternionf(Eigen::AngleAxisf(0.7f, Vector3f(1, 1, 0).normalized()));
  RobotBody tail;
  tail.parent = 0;
  tail.offset = Vector3f(0.4f, 0, 0);
  tail.inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0, 0));
  ArticulationConfig config = robots::undamped();
  config.fix_base = false;
  Articulation a = robots::buildRobot(world, robots::describe({root, tail}), config);
  const std::vector<float> start = a.getRootPositionFlat();
  EXPECT_NEAR(start[2], 5.0f, 1e-5f);
  const int steps = 60;
  for (int s = 0; s < steps; ++s) world.step();
  const std::vector<float> p = a.getRootPositionFlat();
  const double t = steps * world.dt();
  // Semi-implicit Euler falls by g·h²·n(n+1)/2.
  const double fallen = kG * world.dt() * world.dt() * steps * (steps + 1) / 2.0;
  EXPECT_NEAR(p[0], 0.0f, 1e-4f);
  EXPECT_NEAR(p[2], 5.0 - fallen, 1e-3);
  EXPECT_NEAR(a.getRootLinearVelocityFlat()[2], -kG * t, 1e-3);
  const std::vector<float> r = a.getRootRotationFlat();
  EXPECT_NEAR(r[3], 1.0f, 1e-5f);
  EXPECT_NEAR(a.getLinkPositionsFlat()[3], 0.4f, 1e-4f);
}

// max_angular_velocity caps the links' turning relative to the root, not
// falling: a free root with a drive on its joint (the free-base preset's cap
// of 25) falls for 5 s as gravity takes it, to 49 m/s (it stopped at 25 m/s),
// while its joint stays within the cap; the root, not capped, takes up the
// turning the cut joint carried (it spun at 24 rad/s, and was cut to 25).
TEST_F(ArticulationPhysics, FreeRootFallsFasterThanItsTurningCap) {
  RobotBody root;
  root.offset = Vector3f(0, 0, 1000);
  root.inertial = robots::pointMass(3.0f, Vector3f::Zero(), 0.02f);
  RobotBody tail;
  tail.parent = 0;
  tail.offset = Vector3f(0.4f, 0, 0);
  tail.joints = {robots::revolute(Vector3f::UnitZ(), "spin")};
  tail.joints[0].kp = 10.0f;
  tail.inertial = robots::pointMass(1.0f, Vector3f(0.1f, 0, 0));
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.root_linear_damping = 0.0f;
  config.link_angular_damping = 0.0f;
  config.root_angular_damping = 0.0f;
  Articulation a = robots::buildRobot(world, robots::describe({root, tail}), config);
  ASSERT_EQ(config.max_angular_velocity, 25.0f);
  a.setDofState({0.0f}, {40.0f});  // beyond the cap: cut to it
  a.setRootState(PhysicsPose{glm::vec3(0, 0, 1000), HX::Test::kIdentity}, glm::vec3(0.0f), glm::vec3(0, 0, 24));
  const int steps = 5 * 60;
  for (int s = 0; s < steps; ++s) {
    world.step();
    ASSERT_LE(std::abs(a.getDofVelocities()[0]), 25.0f + 1e-4f) << "step " << s;
    if (s == 0) {
      EXPECT_GT(a.getRootAngularVelocityFlat()[2], 26.0f);
    }
  }
  EXPECT_NEAR(a.getRootLinearVelocityFlat()[2], -kG * steps * world.dt(), 1e-2);
}

TEST_F(ArticulationPhysics, RootStateTeleportsTheRobot) {
  ArticulationConfig config = robots::undamped();
  config.fix_base = false;
  Articulation a = robots::buildRobot(world, ballJoint(), config);
  a.setRootState(kTeleport, glm::vec3(0.5f, 0, 0), glm::vec3(0, 0, 1));
  expectRootAtTheTeleport(a);
  EXPECT_NEAR(a.getRootLinearVelocityFlat()[0], 0.5f, 1e-5f);
  EXPECT_NEAR(a.getRootAngularVelocityFlat()[2], 1.0f, 1e-5f);
  // The child follows at once: 0.3 above the root.
  EXPECT_NEAR(a.getLinkPositionsFlat()[5], 3.3f, 1e-5f);
  EXPECT_NEAR(a.links[1].getGlobalPose().position.z, 3.3f, 1e-5f);
}

TEST_F(ArticulationPhysics, LinkForceAtAPointAlsoTurns) {
  PhysicsWorld still(zeroGravity());
  Articulation a = robots::buildRobot(still, turntable(), robots::undamped());
  a.addLinkForce(-1, glm::vec3(1, 0, 0));
  a.addLinkForce(2, glm::vec3(1, 0, 0));
  // Through the bob's centre of mass along its arm: no torque about z.
  a.addLinkForce(1, glm::vec3(10, 0, 0));
  still.step();
  EXPECT_NEAR(a.getDofVelocities()[0], 0.0f, 1e-6f);
  // At the bob, sideways: torque 0.5 N·m.
  a.addLinkForceAtPosition(1, glm::vec3(0, 1, 0), glm::vec3(0.5f, 0, 0));
  still.step();
  EXPECT_NEAR(a.getDofVelocities()[0], 0.5 / kTurntableInertia * still.dt(), 1e-4);
}

// ---- the real quadruped -------------------------------------------------

// The link frames and velocities are computed once per state and shared by
// every reader: after each kind of write or a step, what the readers see
// equals, bit for bit, what a fresh computation gives.
struct StateChange {
  const char* name;
  void (*apply)(Articulation&, PhysicsWorld&);
};

class ArticulationReaderCache : public ArticulationPhysics, public ::testing::WithParamInterface<StateChange> {};

TEST_P(ArticulationReaderCache, ReadersSeeEveryChange) {
  ArticulationConfig config = robots::undamped();
  config.fix_base = false;
  Articulation a = robots::buildRobot(world, ballJoint(), config);
  const Detail::ArticulationSim* sim = Detail::ArticulationSim::of(a);
  ASSERT_NE(sim, nullptr);
  const auto read = [&a] {
    std::vector<float> all = a.getLinkPositionsFlat();
    for (const std::vector<float>& part : {a.getLinkRotationsFlat(), a.getLinkLinearVelocitiesFlat(),
                                           a.getLinkAngularVelocitiesFlat()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  a.setDofState({0.1f, 0.2f, -0.3f}, {0.5f, -0.5f, 0.25f});
  world.step();
  const std::vector<float> before = read();  // fills the cache
  GetParam().apply(a, world);
  const std::vector<float> cached = read();
  sim->stateChanged();
  EXPECT_EQ(cached, read());
  EXPECT_NE(cached, before);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, ArticulationReaderCache,
    ::testing::Values(
        StateChange{"RootState",
                    [](Articulation& a, PhysicsWorld&) {
                      PhysicsPose pose;
                      pose.position = glm::vec3(1, 2, 3);
                      a.setRootState(pose, glm::vec3(0.5f, 0, 0), glm::vec3(0, 0, 1));
                    }},
        StateChange{"DofPositions",
                    [](Articulation& a, PhysicsWorld&) { a.setDofState({0.4f, 0.0f, 0.1f}, {0.5f, -0.5f, 0.25f}); }},
        StateChange{"DofVelocities",
                    [](Articulation& a, PhysicsWorld&) { a.setDofState(a.getDofPositions(), {1.0f, 2.0f, 3.0f}); }},
        StateChange{"RootPoseOnly",
                    [](Articulation& a, PhysicsWorld&) {
                      PhysicsPose pose;
                      pose.rotation = glm::angleAxis(0.5f, glm::vec3(0, 0, 1));
                      Detail::ArticulationSim::of(a)->setRootPose(pose);
                    }},
        StateChange{"RootVelocityOnly",
                    [](Articulation& a, PhysicsWorld&) {
                      Detail::ArticulationSim::of(a)->setRootVelocity(glm::vec3(0, 1, 0), glm::vec3(1, 0, 0));
                    }},
        StateChange{"Step", [](Articulation&, PhysicsWorld& w) { w.step(); }},
        StateChange{"ForceThenStep",
                    [](Articulation& a, PhysicsWorld& w) {
                      a.addLinkForce(1, glm::vec3(10, 0, 0));
                      w.step();
                    }}),
    [](const ::testing::TestParamInfo<StateChange>& info) { return std::string(info.param.name); });

#ifdef HX_HAVE_URDF_LOADER
#endif

}  // namespace
}  // namespace HX
