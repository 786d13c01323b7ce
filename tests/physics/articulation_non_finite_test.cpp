// A robot whose state a step blows up (NaN, infinite or beyond 1e10) is
// never silent and poisons nothing: the world warns once, naming it and the
// step, and freezes it (asleep, velocities zero, out of collisions) until
// its state is written finite again; the robot beside it keeps stepping as
// it would alone, at 1 and 4 threads alike.

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX::Test {
namespace {

constexpr float kHalf = 0.1f;  // m, the root box's half size

// A free 1 kg box of kHalf on the ground carrying a 0.5 kg capsule on a
// slide along x.
Asset::ArticulationDesc slider() {
  RobotBody root;
  root.inertial = pointMass(1.0f, Eigen::Vector3f::Zero(), 1e-2f);
  root.hasCollision = true;
  Asset::CollisionGeomDesc box;
  box.type = Asset::CollisionGeomDesc::BOX;
  box.size = Eigen::Vector3f::Constant(kHalf);
  root.collision = {box};
  RobotBody arm;
  arm.parent = 0;
  arm.offset = Eigen::Vector3f(0, 0, 2 * kHalf);
  arm.joints = {prismatic(Eigen::Vector3f::UnitX(), "slide")};
  arm.inertial = pointMass(0.5f, Eigen::Vector3f::Zero(), 1e-3f);
  arm.hasCollision = true;
  Asset::CollisionGeomDesc capsule;
  capsule.type = Asset::CollisionGeomDesc::CAPSULE;
  capsule.size = Eigen::Vector3f(0.03f, 0.05f, 0.0f);
  arm.collision = {capsule};
  return describe({root, arm});
}

PhysicsPose at(float x) { return PhysicsPose{glm::vec3(x, 0.0f, kHalf), kIdentity}; }

// Finite and within the 1e10 beyond which a state counts as blown up.
bool tame(const std::vector<float>& values) {
  for (float v : values)
    if (!(std::abs(v) <= 1e10f)) return false;
  return true;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A world of two sliders side by side on the ground, their bounds
// overlapping (a pair of the broad phase), `threads` workers.
struct TwoSliders {
  QuietWorld q;
  StreamCapture err{std::cerr};
  Articulation steady, wild;
  explicit TwoSliders(unsigned threads, bool with_wild = true) : q(config(threads)) {
    q.world.addDefaultGround();
    steady = buildRobot(q.world, slider(), ArticulationConfig::freeBase());
    steady.resetRoot(at(0.0f));
    if (!with_wild) return;
    wild = buildRobot(q.world, slider(), ArticulationConfig::freeBase());
    wild.resetRoot(at(2 * kHalf + 0.06f));
  }
  static PhysicsConfig config(unsigned threads) {
    PhysicsConfig c = PhysicsConfig::zUp();
    c.cpu_dispatcher_threads = threads;
    return c;
  }
  // The wild one's slide flung at the fastest a float holds: the step
  // after turns its state into values no step recovers from.
  void fling() { wild.setDofState({0.0f}, {3e38f}); }
};

class ArticulationNonFinite : public ::testing::TestWithParam<unsigned> {};

TEST_P(ArticulationNonFinite, WarnsOnceNamingTheRobotAndTheStepAndLeavesTheOtherAsItWouldBeAlone) {
  TwoSliders w(GetParam());
  run(w.q.world, 10);
  w.fling();
  run(w.q.world, 1);
  const std::string warned = w.err.take();
  EXPECT_EQ(count(warned, "Warning:"), 1) << warned;
  EXPECT_NE(warned.find("articulation 1 (root link 'body0') turned non-finite in step 11"), std::string::npos)
      << warned;
  EXPECT_FALSE(tame(w.wild.getDofPositions()) && tame(w.wild.getLinkPositionsFlat()));

  run(w.q.world, 60);
  EXPECT_EQ(w.err.take(), "");  // once
  for (const ContactPoint& c : w.q.world.getContacts()) {
    EXPECT_TRUE(std::isfinite(c.position.x) && std::isfinite(c.position.y) && std::isfinite(c.position.z));
    EXPECT_TRUE(std::isfinite(c.impulse.x) && std::isfinite(c.impulse.y) && std::isfinite(c.impulse.z));
  }

  TwoSliders alone(GetParam(), false);
  run(alone.q.world, 71);
  const std::vector<float> steady = w.steady.getLinkPositionsFlat(), reference = alone.steady.getLinkPositionsFlat();
  ASSERT_TRUE(tame(steady));
  for (size_t k = 0; k < steady.size(); ++k) EXPECT_NEAR(steady[k], reference[k], 1e-4f) << k;
}

TEST_P(ArticulationNonFinite, StaysFrozenUntilItsWholeStateIsWrittenFiniteThenStepsAgain) {
  TwoSliders w(GetParam());
  w.fling();
  run(w.q.world, 1);
  // Frozen: asleep where the step left it, its velocities zero; wakes that
  // write no state (drive targets, forces) and a root written alone (its
  // slide still blown up) leave it so, without another warning.
  w.wild.setDriveTargets({0.0f}, 100.0f, 1.0f);
  w.wild.setJointForces({1.0f});
  run(w.q.world, 5);
  w.wild.resetRoot(at(1.0f));
  run(w.q.world, 5);
  EXPECT_EQ(count(w.err.take(), "Warning:"), 1);
  EXPECT_FALSE(tame(w.wild.getDofPositions()));
  for (float v : w.wild.getDofVelocities()) EXPECT_EQ(v, 0.0f);
  const std::vector<float> root = w.wild.getRootPositionFlat();
  EXPECT_NEAR(root[0], 1.0f, 1e-6f);  // the write moved it, no step did
  EXPECT_NEAR(root[2], kHalf, 1e-6f);

  // Written whole and finite, it falls back into the simulation: it lands
  // on the ground and rests there, its slide held by its drive.
  w.wild.setRootState(PhysicsPose{glm::vec3(1.0f, 0.0f, kHalf + 0.2f), kIdentity}, glm::vec3(0.0f),
                      glm::vec3(0.0f));
  w.wild.setDofState({0.0f}, {0.0f});
  run(w.q.world, 120);
  EXPECT_EQ(w.err.take(), "");
  ASSERT_TRUE(tame(w.wild.getLinkPositionsFlat()));
  EXPECT_NEAR(w.wild.getRootPositionFlat()[2], kHalf, 5e-3f);
  EXPECT_NEAR(w.wild.getDofPositions()[0], 0.0f, 1e-2f);
  bool touches = false;
  for (const ContactPoint& c : w.q.world.getContacts()) touches = touches || c.impulse.z != 0.0f;
  EXPECT_TRUE(touches);
}

TEST_P(ArticulationNonFinite, BlowsUpAgainAfterAThawAndWarnsAgain) {
  TwoSliders w(GetParam());
  w.fling();
  run(w.q.world, 1);
  w.wild.setRootState(at(1.0f), glm::vec3(0.0f), glm::vec3(0.0f));
  w.wild.setDofState({0.0f}, {0.0f});
  run(w.q.world, 3);
  w.fling();
  run(w.q.world, 2);
  const std::string warned = w.err.take();
  EXPECT_EQ(count(warned, "Warning:"), 2) << warned;
  EXPECT_NE(warned.find("in step 1:"), std::string::npos) << warned;
  EXPECT_NE(warned.find("in step 5:"), std::string::npos) << warned;
}

INSTANTIATE_TEST_SUITE_P(Threads, ArticulationNonFinite, ::testing::Values(1u, 4u));

TEST(ArticulationNonFiniteThreads, OneAndFourWorkersGiveTheSameStates) {
  std::vector<float> results[2];
  for (int k = 0; k < 2; ++k) {
    TwoSliders w(k == 0 ? 1u : 4u);
    run(w.q.world, 5);
    w.fling();
    run(w.q.world, 20);
    w.wild.setRootState(at(1.0f), glm::vec3(0.0f), glm::vec3(0.0f));
    w.wild.setDofState({0.0f}, {0.0f});
    run(w.q.world, 40);
    for (const Articulation* a : {&w.steady, &w.wild})
      for (const std::vector<float>& v : {a->getLinkPositionsFlat(), a->getLinkRotationsFlat(), a->getDofVelocities()})
        results[k].insert(results[k].end(), v.begin(), v.end());
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  for (size_t i = 0; i < results[0].size(); ++i) EXPECT_EQ(results[0][i], results[1][i]) << i;
}

}  // namespace
}  // namespace HX::Test
