// Articulations started deep in the ground are pushed out no faster than the
// push-out bound and are not thrown: a fixed-base chain of capsules lying
// 10 cm in the ground and sloping further down, its capsules ending on the
// joints (the end caps of a link's first capsule sit on its hinge, where its
// own joint cannot lift them) or overlapping their neighbours there, light
// links at the far end, one hinge or three (a ball joint as a chain) a joint.
// Every step, no link's centre of mass moves faster than the bound by the
// push-out (its displacement beyond its own velocity) nor moves faster than
// the bound at all, and no joint leaves its limits; at the end the far links
// lie on the ground, unless their joint limits keep them in. And a solo12 on
// soft drives started with its feet in the ground (corpus) stands up as it
// stands from a start above it: its feet do not slide apart while they are
// pushed out, and it is not thrown higher. And an arm started with its
// joints outside their ranges is brought back within the same bound. And a
// link resting on the ground rests 0.5 mm in it, whatever its start.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"
#include "solo12_robot.h"

namespace HX {
namespace {

constexpr int kLinks = 5;
constexpr float kLength = 0.3f;   // m, joint to joint
constexpr float kRadius = 0.05f;  // m
constexpr float kDepth = 0.1f;    // m, of the root capsule's lowest point
constexpr float kSlope = 0.17453f;  // rad (10°): the chain dips further in from the first joint
// Mass per link (kg): two heavy links at the root, then lighter and lighter.
constexpr float kMasses[kLinks] = {3.0f, 3.0f, 0.9f, 0.3f, 0.09f};

struct ChainCase {
  std::string name;
  float overlap = 0.0f;      // m each capsule reaches past its joints
  bool threeAxes = false;    // x, y and z hinges a joint, else one about y
  bool selfCollision = false;
  float dt = 1.0f / 240.0f;
  float maxDepenetrationVelocity = 1e32f;  // the preset's: the world's 0.5 m/s bounds
  float bound = 0.5f;                      // m/s
  float limit = 1.5f;  // rad either way of every joint's start; below the slope the chain stays in
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// Link i runs along its local +x from its joint; the first joint turns the
// rest of the chain kSlope down.
Asset::ArticulationDesc capsuleChain(const ChainCase& c) {
  std::vector<HX::Test::RobotBody> bodies(kLinks);
  for (int i = 0; i < kLinks; ++i) {
    HX::Test::RobotBody& b = bodies[i];
    b.parent = i - 1;
    if (i == 0) b.offset = Eigen::Vector3f(0, 0, kRadius - kDepth);
    if (i > 0) b.offset = Eigen::Vector3f(kLength, 0, 0);
    if (i == 1) b.rotation = Eigen::Quaternionf(Eigen::AngleAxisf(kSlope, Eigen::Vector3f::UnitY()));
    if (i > 0) {
      if (c.threeAxes)
        b.joints = {HX::Test::revolute(Eigen::Vector3f::UnitX(), "x" + std::to_string(i)),
                    HX::Test::revolute(Eigen::Vector3f::UnitY(), "y" + std::to_string(i)),
                    HX::Test::revolute(Eigen::Vector3f::UnitZ(), "z" + std::to_string(i))};
      else
        b.joints = {HX::Test::revolute(Eigen::Vector3f::UnitY(), "y" + std::to_string(i))};
      for (Asset::JointDesc& j : b.joints) j.lo_limit = -c.limit, j.hi_limit = c.limit;
    }
    // A capsule's moments about its centre, roughly: m (3r² + L²) / 12.
    b.inertial = HX::Test::pointMass(kMasses[i], Eigen::Vector3f(0.5f * kLength, 0, 0),
                                 kMasses[i] * (3 * kRadius * kRadius + kLength * kLength) / 12);
    Asset::CollisionGeomDesc capsule;
    capsule.type = Asset::CollisionGeomDesc::CAPSULE;
    capsule.size = Eigen::Vector3f(kRadius, 0, 0);
    capsule.has_from_to = true;
    capsule.from_pos = Eigen::Vector3f(-c.overlap, 0, 0);
    capsule.to_pos = Eigen::Vector3f(kLength + c.overlap, 0, 0);
    b.hasCollision = true;
    b.collision = {capsule};
  }
  return HX::Test::describe(bodies);
}

// Centres of mass, world frame (m).
std::vector<glm::vec3> centresOfMass(const Articulation& a) {
  const std::vector<float> p = a.getLinkPositionsFlat(), q = a.getLinkRotationsFlat();
  std::vector<glm::vec3> out;
  for (int i = 0; i < a.numLinks(); ++i) {
    const glm::quat r(q[4 * i + 3], q[4 * i], q[4 * i + 1], q[4 * i + 2]);
    out.push_back(glm::vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]) + r * glm::vec3(0.5f * kLength, 0, 0));
  }
  return out;
}

class ChainPushOut : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainPushOut, LeavesTheGroundNoFasterThanTheBound) {
  const ChainCase& c = GetParam();
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = c.dt;
  HX::Test::QuietWorld w(wc);
  w.world.addDefaultGround();
  ArticulationConfig config = ArticulationConfig::fixedBase();
  config.disable_self_collision = !c.selfCollision;
  config.max_depenetration_velocity = c.maxDepenetrationVelocity;
  Articulation chain = HX::Test::buildRobot(w.world, capsuleChain(c), config);
  ASSERT_EQ(chain.numLinks(), kLinks);

  // The fastest push-out and speed of any link, and when.
  struct Worst {
    float value = 0.0f;
    int link = -1, step = 0;
    void see(float v, int l, int s) {
      if (v > value) *this = {v, l, s};
    }
  } push, speed;
  std::vector<glm::vec3> before = centresOfMass(chain);
  const int steps = static_cast<int>(std::lround(2.0f / c.dt));
  for (int s = 1; s <= steps; ++s) {
    w.world.step();
    const std::vector<glm::vec3> after = centresOfMass(chain);
    const std::vector<float> v = chain.getLinkLinearVelocitiesFlat();
    for (int i = 0; i < kLinks; ++i) {
      const glm::vec3 velocity(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
      push.see(glm::length((after[i] - before[i]) / c.dt - velocity), i, s);
      speed.see(glm::length(velocity), i, s);
    }
    for (float q : chain.getDofPositions()) ASSERT_LE(std::abs(q), c.limit + 0.01f) << "at step " << s;
    before = after;
  }
  EXPECT_LE(push.value, 1.1f * c.bound + 0.02f) << "link " << push.link << " pushed out too fast at step " << push.step;
  EXPECT_GT(push.value, 0.5f * c.bound) << "the chain should be pushed out";
  EXPECT_LE(speed.value, c.bound) << "link " << speed.link << " thrown at step " << speed.step;
  if (c.limit < kSlope) return;  // held in the ground by its joint limits
  // The links beyond the second lie on the ground, their centres of mass a
  // radius up, as good as still (the second link, held in by the first, may
  // tip them off the ground for a step now and then: less than one step of
  // falling, 0.04 m/s).
  const std::vector<glm::vec3> end = centresOfMass(chain);
  const std::vector<float> v = chain.getLinkLinearVelocitiesFlat();
  for (int i = 2; i < kLinks; ++i) {
    EXPECT_NEAR(end[i].z, kRadius, 0.01f) << "link " << i;
    EXPECT_LT(glm::length(glm::vec3(v[3 * i], v[3 * i + 1], v[3 * i + 2])), 0.04f) << "link " << i;
  }
}

// The height a solo12 on drives of 5 N·m/rad holding straight legs comes to
// rest at from `start` (m, base height), after 1 s at 500 Hz, the highest it
// was meanwhile, and its joint positions.
struct Stance {
  float height = 0.0f, highest = 0.0f;
  std::vector<float> q;
};

// `desc` built with a free base that never sleeps, in `w` on the ground.
Articulation awakeOnTheGround(HX::Test::QuietWorld& w, const Asset::ArticulationDesc& desc) {
  w.world.addDefaultGround();
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.sleep_threshold = 0.0f;
  return HX::Test::buildRobot(w.world, desc, config);
}

Stance standSolo12(const std::filesystem::path& corpus, float start) {
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = 1.0f / 500.0f;
  HX::Test::QuietWorld w(wc);
  Articulation robot = awakeOnTheGround(w, HX::Test::solo12(corpus));
  const size_t n = static_cast<size_t>(robot.numDofs());
  robot.setKPs(std::vector<float>(n, 5.0f));
  robot.setKDs(std::vector<float>(n, 0.1f));
  robot.setDriveTargets(std::vector<float>(n, 0.0f));
  robot.resetRoot(PhysicsPose{glm::vec3(0, 0, start), HX::Test::kIdentity});
  Stance out;
  for (int s = 0; s < 500; ++s) {
    w.world.step();
    out.highest = std::max(out.highest, robot.getRootPositionFlat()[2]);
  }
  out.height = robot.getRootPositionFlat()[2];
  out.q = robot.getDofPositions();
  return out;
}

TEST(PushOut, Solo12WithItsFeetInTheGroundStandsUpStraight) {
  HX_REQUIRE_CORPUS(corpus);
  const Stance dropped = standSolo12(corpus, 0.34f);  // its straight legs reach 0.336 m
  const Stance buried = standSolo12(corpus, 0.30f);   // feet 3.6 cm in the ground
  EXPECT_NEAR(buried.height, dropped.height, 0.002f);
  EXPECT_LT(buried.highest, dropped.height + 0.002f) << "thrown up";
  for (float q : buried.q) EXPECT_NEAR(q, 0.0f, 0.01f) << "legs apart";
}

// A fixed-base arm whose three hinges start outside their ranges (0.6 to
// 1.2 rad away) is brought back by the push-out: no link is pushed faster
// than the bound, whatever its mass (an end link of 1e-6 kg, as learning
// suites' arms carry), none is given more than a few centimetres per second
// (what the limit rows' own slop lets through; the arm was whipped to
// 29 m/s), and once the bound has had time to carry them a metre every
// joint is within its range. Gravity is off, so nothing but the limits moves
// the arm.
struct ArmCase {
  std::string name;
  float handMass = 1e-6f;  // kg
  float dt = 1.0f / 60.0f;
  float maxDepenetrationVelocity = 1e32f;
  float bound = 0.5f;  // m/s
};

void PrintTo(const ArmCase& c, std::ostream* os) { *os << c.name; }

class LimitPushOut : public ::testing::TestWithParam<ArmCase> {};

TEST_P(LimitPushOut, BringsJointsStartedOutsideTheirRangesBackWithinTheBound) {
  const ArmCase& c = GetParam();
  // Link i runs along its local +x, 0.4, 0.3 and 0.1 m; each hinge's range
  // lies wholly beyond its start (0).
  constexpr float kLengths[4] = {0.1f, 0.4f, 0.3f, 0.1f};
  const float masses[4] = {5.0f, 2.0f, 1.0f, c.handMass};
  const Eigen::Vector3f axes[4] = {Eigen::Vector3f::Zero(), Eigen::Vector3f::UnitY(), Eigen::Vector3f::UnitY(),
                                   Eigen::Vector3f::UnitX()};
  const float lower[4] = {0, 0.6f, -2.2f, 1.0f}, upper[4] = {0, 1.4f, -1.2f, 2.0f};
  std::vector<HX::Test::RobotBody> bodies(4);
  for (int i = 0; i < 4; ++i) {
    HX::Test::RobotBody& b = bodies[i];
    b.parent = i - 1;
    b.offset = i == 0 ? Eigen::Vector3f(0, 0, 1) : Eigen::Vector3f(kLengths[i - 1], 0, 0);
    b.inertial = HX::Test::pointMass(masses[i], Eigen::Vector3f(0.5f * kLengths[i], 0, 0),
                                     std::max(1e-9f, masses[i] * kLengths[i] * kLengths[i] / 12));
    if (i > 0) {
      b.joints = {HX::Test::revolute(axes[i], "j" + std::to_string(i))};
      b.joints[0].lo_limit = lower[i];
      b.joints[0].hi_limit = upper[i];
    }
    Asset::CollisionGeomDesc box;
    box.type = Asset::CollisionGeomDesc::BOX;
    box.pos = Eigen::Vector3f(0.5f * kLengths[i], 0, 0);
    box.size = Eigen::Vector3f(0.5f * kLengths[i], 0.03f, 0.03f);
    b.hasCollision = true;
    b.collision = {box};
  }
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = c.dt;
  wc.gravity = glm::vec3(0.0f);
  HX::Test::QuietWorld w(wc);
  ArticulationConfig config = HX::Test::undamped();
  config.max_depenetration_velocity = c.maxDepenetrationVelocity;
  config.sleep_threshold = 0.0f;
  Articulation arm = HX::Test::buildRobot(w.world, HX::Test::describe(bodies), config);
  ASSERT_EQ(arm.numDofs(), 3);

  // A link's centre of mass, world frame (m).
  const auto centres = [&] {
    const std::vector<float> p = arm.getLinkPositionsFlat(), q = arm.getLinkRotationsFlat();
    std::vector<glm::vec3> out;
    for (int i = 0; i < 4; ++i) {
      const glm::quat r(q[4 * i + 3], q[4 * i], q[4 * i + 1], q[4 * i + 2]);
      out.push_back(glm::vec3(p[3 * i], p[3 * i + 1], p[3 * i + 2]) + r * glm::vec3(0.5f * kLengths[i], 0, 0));
    }
    return out;
  };
  float push = 0.0f, speed = 0.0f;
  std::vector<glm::vec3> before = centres();
  const int steps = static_cast<int>(std::lround(std::max(2.0f, 1.0f / c.bound) / c.dt));
  for (int s = 1; s <= steps; ++s) {
    w.world.step();
    const std::vector<glm::vec3> after = centres();
    const std::vector<float> v = arm.getLinkLinearVelocitiesFlat();
    for (int i = 1; i < 4; ++i) {
      const glm::vec3 velocity(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
      ASSERT_TRUE(std::isfinite(glm::length(velocity))) << "link " << i << " at step " << s;
      push = std::max(push, glm::length((after[i] - before[i]) / c.dt - velocity));
      speed = std::max(speed, glm::length(velocity));
    }
    before = after;
  }
  EXPECT_LE(push, 1.1f * c.bound + 0.02f) << "pushed back too fast";
  EXPECT_GT(push, 0.5f * c.bound) << "the joints should be pushed back";
  EXPECT_LE(speed, 0.1f) << "thrown";
  const std::vector<float> q = arm.getDofPositions();
  for (int d = 0; d < 3; ++d) {
    EXPECT_GE(q[d], lower[d + 1] - 0.002f) << "joint " << d;
    EXPECT_LE(q[d], upper[d + 1] + 0.002f) << "joint " << d;
  }
}

// A free box link (0.3 × 0.2 × 0.1 m, 2 kg) dropped onto the ground or
// started in it comes to rest 0.5 mm deep on its four corners, wherever it
// started: a link contact's row lets its point sink to that depth, and the
// push-out takes back only what lies more than 0.05 mm deeper. A box started
// 0.2 mm in sinks on to it rather than staying where it was put, as one
// dropped does, and one started 3 mm in is pushed back, not given speed.
struct RestCase {
  std::string name;
  float start = 0.0f;  // m, of its lowest face above the ground (negative: in it)
};

void PrintTo(const RestCase& c, std::ostream* os) { *os << c.name; }

class LinkContactRest : public ::testing::TestWithParam<RestCase> {};

TEST_P(LinkContactRest, SinksToHalfAMillimetreWhereverItStarts) {
  constexpr float kHalfHeight = 0.05f;
  HX::Test::RobotBody box;
  box.inertial = HX::Test::pointMass(2.0f, Eigen::Vector3f::Zero(), 0.02f);
  Asset::CollisionGeomDesc shape;
  shape.type = Asset::CollisionGeomDesc::BOX;
  shape.size = Eigen::Vector3f(0.15f, 0.1f, kHalfHeight);
  box.hasCollision = true;
  box.collision = {shape};
  PhysicsConfig wc = PhysicsConfig::zUp();
  wc.dt = 1.0f / 240.0f;
  HX::Test::QuietWorld w(wc);
  Articulation link = awakeOnTheGround(w, HX::Test::describe({box}));
  link.resetRoot(PhysicsPose{glm::vec3(0, 0, kHalfHeight + GetParam().start), HX::Test::kIdentity});
  HX::Test::run(w.world, 240);
  const std::vector<ContactPoint> points = w.world.getContacts();
  ASSERT_EQ(points.size(), 4u);
  for (const ContactPoint& p : points) {
    EXPECT_LT(p.separation, -0.0005f + 1e-6f) << "at " << p.position.x << ", " << p.position.y;
    EXPECT_GT(p.separation, -0.00055f - 1e-6f) << "at " << p.position.x << ", " << p.position.y;
  }
  const std::vector<float> v = link.getRootLinearVelocityFlat();
  EXPECT_LT(glm::length(glm::vec3(v[0], v[1], v[2])), 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LinkContactRest,
    ::testing::Values(RestCase{"DroppedFrom1cm", 0.01f}, RestCase{"StartedAFifthOfAMillimetreIn", -0.0002f},
                      RestCase{"Started3mmIn", -0.003f}),
    [](const ::testing::TestParamInfo<RestCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Arms, LimitPushOut,
    ::testing::Values(ArmCase{"LightHandAt60Hz"}, ArmCase{"LightHandAt500Hz", 1e-6f, 1.0f / 500.0f},
                      ArmCase{"HeavyHand", 1.0f}, ArmCase{"OwnBoundOf0_1", 1e-6f, 1.0f / 240.0f, 0.1f, 0.1f}),
    [](const ::testing::TestParamInfo<ArmCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Chains, ChainPushOut,
    ::testing::Values(ChainCase{"OneHingeCapsulesEndingOnTheJoints"},
                      ChainCase{"OneHingeAt1kHz", 0.0f, false, false, 1.0f / 1000.0f},
                      ChainCase{"ThreeHinges", 0.0f, true},
                      ChainCase{"OneHingeOverlappingAtTheJoints", 0.05f},
                      ChainCase{"ThreeHingesOverlappingWithSelfCollision", 0.05f, true, true},
                      ChainCase{"OwnBoundOf0_2", 0.0f, false, false, 1.0f / 240.0f, 0.2f, 0.2f},
                      ChainCase{"JointLimitsHoldItIn", 0.0f, true, false, 1.0f / 240.0f, 1e32f, 0.5f, 0.1f}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

}  // namespace
}  // namespace HX
