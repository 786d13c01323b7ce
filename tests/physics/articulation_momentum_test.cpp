// Joint torques are forces between a robot's own links: in free fall they
// never move its centre of mass off the path the same robot falls along
// without them, nor change its angular momentum, whatever
// max_angular_velocity caps. The cap bounds the links' turning relative to
// the root; the root's own turning is not capped.

#include <cmath>
#include <cstdint>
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

// Rotor inertia of each joint (kg·m²), as torque-driven legged robots
// carry: with it random torques of ±150 N·m turn the joints up to some
// 20 rad/s in 5 s, as MuJoCo turns them.
constexpr float kArmature = 2.0f;

Asset::CollisionGeomDesc capsule(float radius, const Vector3f& from, const Vector3f& to) {
  Asset::CollisionGeomDesc g;
  g.type = Asset::CollisionGeomDesc::CAPSULE;
  g.size = Vector3f(radius, 0, 0);
  g.has_from_to = true;
  g.from_pos = from;
  g.to_pos = to;
  return g;
}

Asset::InertialDesc inertial(float mass, const Vector3f& com, const Vector3f& moments) {
  Asset::InertialDesc in = robots::pointMass(mass, com);
  in.diag_inertia = moments;
  return in;
}

// A quadruped: a 10 kg box torso (0.6 × 0.3 × 0.1 m) and four legs of a
// thigh (1 kg) and a shin (0.5 kg), capsules 0.2 m long, on hinges about y
// at the hips and knees, each of armature 2 kg·m² (the figures quoted below
// for MuJoCo 4.0.1 are of the same robot in MJCF, motors of gear 150).
Asset::ArticulationDesc quadruped() {
  RobotBody torso;
  torso.inertial = inertial(10.0f, Vector3f::Zero(), Vector3f(0.083f, 0.31f, 0.38f));
  torso.hasCollision = true;
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.size = Vector3f(0.3f, 0.15f, 0.05f);
  torso.collision = {box};
  std::vector<RobotBody> bodies{torso};
  int leg = 0;
  for (const float x : {0.25f, -0.25f})
    for (const float y : {0.15f, -0.15f}) {
      RobotBody thigh;
      thigh.parent = 0;
      thigh.offset = Vector3f(x, y, 0);
      thigh.joints = {robots::revolute(Vector3f::UnitY(), "hip" + std::to_string(leg))};
      thigh.joints[0].lo_limit = -Asset::JointDesc::kNoLimit;
      thigh.joints[0].hi_limit = Asset::JointDesc::kNoLimit;
      thigh.joints[0].armature = kArmature;
      thigh.inertial = inertial(1.0f, Vector3f(0, 0, -0.1f), Vector3f(0.004f, 0.004f, 0.0005f));
      thigh.hasCollision = true;
      thigh.collision = {capsule(0.03f, Vector3f::Zero(), Vector3f(0, 0, -0.2f))};
      RobotBody shin = thigh;
      shin.parent = static_cast<int>(bodies.size());
      shin.offset = Vector3f(0, 0, -0.2f);
      shin.joints[0].name = "knee" + std::to_string(leg);
      shin.inertial = inertial(0.5f, Vector3f(0, 0, -0.1f), Vector3f(0.002f, 0.002f, 0.0002f));
      bodies.push_back(thigh);
      bodies.push_back(shin);
      ++leg;
    }
  return robots::describe(bodies);
}

// The robot's centre of mass and its angular momentum about it, in double
// from the readers (link frames, centre-of-mass velocities).
struct Momentum {
  glm::dvec3 com{0.0}, linear{0.0}, angular{0.0};
  double fastest_link = 0.0;  // the fastest a link turns relative to the root (rad/s)
};

Momentum momentum(const Articulation& a, const Asset::ArticulationDesc& desc) {
  const std::vector<float> p = a.getLinkPositionsFlat(), r = a.getLinkRotationsFlat();
  const std::vector<float> v = a.getLinkLinearVelocitiesFlat(), w = a.getLinkAngularVelocitiesFlat();
  const int n = a.numLinks();
  std::vector<glm::dvec3> at(n);
  double mass = 0.0;
  Momentum m;
  for (int i = 0; i < n; ++i) {
    const Asset::InertialDesc& in = desc.inertials.at(i);
    const glm::dquat q(r[4 * i + 3], r[4 * i], r[4 * i + 1], r[4 * i + 2]);
    at[i] = glm::dvec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]) + q * glm::dvec3(in.com.x(), in.com.y(), in.com.z());
    m.com += double(in.mass) * at[i];
    mass += in.mass;
  }
  m.com /= mass;
  for (int i = 0; i < n; ++i) {
    const Asset::InertialDesc& in = desc.inertials.at(i);
    const glm::dquat q(r[4 * i + 3], r[4 * i], r[4 * i + 1], r[4 * i + 2]);
    const glm::dvec3 omega(w[3 * i], w[3 * i + 1], w[3 * i + 2]), vel(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
    const glm::dvec3 local = glm::conjugate(q) * omega;
    const glm::dvec3 spin = q * (glm::dvec3(in.diag_inertia.x(), in.diag_inertia.y(), in.diag_inertia.z()) * local);
    m.angular += spin + double(in.mass) * glm::cross(at[i] - m.com, vel);
    m.linear += double(in.mass) * vel;
    m.fastest_link = std::max(m.fastest_link, glm::length(omega - glm::dvec3(w[0], w[1], w[2])));
  }
  return m;
}

constexpr float kDt = 0.01f;
constexpr int kSteps = 500;  // 5 s

struct Fall {
  std::vector<glm::dvec3> com;
  double most_angular = 0.0;   // the largest |L| on the way (kg·m²/s)
  double fastest_link = 0.0;  // rad/s, a link relative to the root
};

// The quadruped dropped from 200 m, damping 0, its eight joints torqued at
// random within ±`torque` N·m each step (the same draws every run).
Fall fall(float cap, float torque) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = kDt;
  robots::QuietWorld w(wc);
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.root_linear_damping = config.root_angular_damping = 0.0f;
  config.link_linear_damping = config.link_angular_damping = 0.0f;
  config.max_angular_velocity = cap;
  config.sleep_threshold = 0.0f;
  const Asset::ArticulationDesc desc = quadruped();
  Articulation a = robots::buildRobot(w.world, desc, config);
  a.resetRoot(PhysicsPose{glm::vec3(0, 0, 200), robots::kIdentity});
  a.setKPs(std::vector<float>(a.numDofs(), 0.0f));
  a.setKDs(std::vector<float>(a.numDofs(), 0.0f));
  uint64_t seed = 12345;
  const auto uniform = [&seed] {  // in [-1, 1)
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>((seed >> 11) * 0x1.0p-53) * 2.0f - 1.0f;
  };
  Fall f;
  for (int s = 0; s < kSteps; ++s) {
    std::vector<float> forces(a.numDofs());
    for (float& t : forces) t = torque * uniform();
    a.setJointForces(forces);
    w.world.step();
    const Momentum m = momentum(a, desc);
    f.com.push_back(m.com);
    f.most_angular = std::max(f.most_angular, glm::length(m.angular));
    f.fastest_link = std::max(f.fastest_link, m.fastest_link);
  }
  return f;
}

struct CapCase {
  float cap;  // rad/s
  float torque;  // N·m
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << "cap " << c.cap << ", torques ±" << c.torque; }

class FreeFall : public ::testing::TestWithParam<CapCase> {};

// Random torques up to ±150 N·m (a gear of 150) whip the legs, at and below
// the cap: the centre of mass stays on the torque-free path within 0.1 m
// over 5 s (here 0.071 m at the caps that do not bind; MuJoCo 4.0.1, the
// same robot at 1/100 s and five draws of torques: 0.028 to 0.047 m, its
// angular momentum up to 0.10 to 0.22 kg·m²/s, its joints up to 16 to 19
// rad/s; cutting
// each joint speed and the root's turning to the cap had thrown an Ant-like
// quadruped 1 738 m off at the cap of 25, 754 m at 100 and 1.2 m at 1 000),
// and the angular momentum, zero at the start, stays near zero: what is
// left of both is the step's own discretisation (at a tenth of the step
// the centre of mass stays within 0.3 mm), not the cap.
TEST_P(FreeFall, JointTorquesMoveNeitherTheCentreOfMassNorTheAngularMomentum) {
  const CapCase& c = GetParam();
  const Fall still = fall(c.cap, 0.0f);
  const Fall driven = fall(c.cap, c.torque);
  double off = 0.0;
  for (int s = 0; s < kSteps; ++s) off = std::max(off, glm::length(driven.com[s] - still.com[s]));
  EXPECT_LT(off, 0.1) << "the centre of mass left its path";
  EXPECT_LT(driven.most_angular, 0.6) << "kg·m²/s";
  EXPECT_GT(driven.fastest_link, 0.5 * std::min(c.cap, 40.0f)) << "the torques must whip the legs";
  EXPECT_LT(driven.fastest_link, c.cap + 1e-3) << "rad/s, a link relative to the root";
}

INSTANTIATE_TEST_SUITE_P(Caps, FreeFall,
                         ::testing::Values(CapCase{10.0f, 150.0f}, CapCase{25.0f, 150.0f}, CapCase{100.0f, 150.0f}, CapCase{1000.0f, 150.0f}));

// A cap that binds slows the links without making momentum: a hip set
// turning at 60 rad/s in empty space, under the cap of 25, is cut to 25 in
// one step while the robot's linear and angular momentum stay what they
// were within a thousandth (cutting the joint alone took 58 % of them away).
// The step is 1 µs: a step's positions move with the cut velocities, its
// velocities were found with the uncut ones, which changes the momentum by
// the step times the difference of their squares (7 ‰ at 0.1 ms).
TEST(TurningCap, SlowsTheLinksAndKeepsTheMomentum) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.gravity = glm::vec3(0.0f);
  wc.dt = 1e-6f;
  robots::QuietWorld w(wc);
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.root_linear_damping = config.root_angular_damping = 0.0f;
  config.link_linear_damping = config.link_angular_damping = 0.0f;
  config.sleep_threshold = 0.0f;
  const Asset::ArticulationDesc desc = quadruped();
  Articulation a = robots::buildRobot(w.world, desc, config);
  a.resetRoot(PhysicsPose{glm::vec3(0, 0, 5), robots::kIdentity});
  a.setKDs(std::vector<float>(a.numDofs(), 0.0f));
  std::vector<float> velocities(a.numDofs(), 0.0f);
  velocities[0] = 60.0f;
  a.setDofState(std::vector<float>(a.numDofs(), 0.0f), velocities);
  const Momentum before = momentum(a, desc);
  ASSERT_NEAR(before.fastest_link, 60.0, 1e-3);
  w.world.step();
  const Momentum after = momentum(a, desc);
  EXPECT_NEAR(after.fastest_link, 25.0, 1e-3);
  EXPECT_NEAR(a.getDofVelocities()[0], 25.0f, 1e-3f);
  EXPECT_LT(glm::length(after.linear - before.linear), 1e-3 * glm::length(before.linear));
  EXPECT_LT(glm::length(after.angular - before.angular), 1e-3 * glm::length(before.angular));
}

// The root's turning is not capped: a one-link body spun at 40 rad/s keeps
// turning at 40 rad/s under the free-base preset's cap of 25.
TEST(TurningCap, LeavesTheRootAlone) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.gravity = glm::vec3(0.0f);
  robots::QuietWorld w(wc);
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.root_angular_damping = 0.0f;
  RobotBody body;
  body.inertial = inertial(1.0f, Vector3f::Zero(), Vector3f(0.01f, 0.01f, 0.01f));
  Articulation a = robots::buildRobot(w.world, robots::describe({body}), config);
  a.setRootState(PhysicsPose{glm::vec3(0, 0, 1), robots::kIdentity}, glm::vec3(0.0f), glm::vec3(0, 0, 40));
  robots::run(w.world, 60);
  EXPECT_NEAR(a.getRootAngularVelocityFlat()[2], 40.0f, 1e-4f);
}

}  // namespace
}  // namespace HX
