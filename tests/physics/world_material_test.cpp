// The material cache and the behaviour of friction and restitution.

#include <cmath>

#include <gtest/gtest.h>

#include "physics_test_world.h"

namespace HX {
namespace {

using Physics::PhysicsMaterialDesc;
using Test::kIdentity;
using Test::QuietWorld;
using Test::run;

// The factors match after rounding to four decimals, so 1.0000005 counts as 1.0 and returns the
// default material itself. The default is held outside the cache, which is why the count stays 0
// after both lookups.
TEST(MaterialCache, DefaultFactorsGiveTheDefaultMaterial) {
  QuietWorld w;
  EXPECT_EQ(w.world.materialForDesc({1.0f, 1.0f, 0.0f}), w.world.defaultMaterial());
  EXPECT_EQ(w.world.materialForDesc({1.0000005f, 1.0f, 0.0f}), w.world.defaultMaterial());
  EXPECT_EQ(w.world.numCachedMaterials(), 0u);
  EXPECT_EQ(w.world.defaultMaterial()->friction_combine_mode, CombineMode::MIN);
}

TEST(MaterialCache, FactorsShareAMaterialToFourDecimals) {
  QuietWorld w;
  // With four decimals as the key, 0.50004 rounds to 0.5000 and finds the first entry, while
  // 0.50006 rounds to 0.5001 and adds a second one. The two values straddle the rounding boundary
  // at 0.50005.
  auto a = w.world.materialForDesc({0.5f, 0.5f, 0.0f});
  auto b = w.world.materialForDesc({0.50004f, 0.5f, 0.0f});
  EXPECT_EQ(a, b);
  EXPECT_EQ(w.world.numCachedMaterials(), 1u);
  auto c = w.world.materialForDesc({0.50006f, 0.5f, 0.0f});
  EXPECT_NE(a, c);
  EXPECT_EQ(w.world.numCachedMaterials(), 2u);
  auto d = w.world.materialForDesc({0.8f, 0.6f, 0.1f});
  EXPECT_EQ(d, w.world.materialForDesc({0.8f, 0.6f, 0.1f}));
  EXPECT_EQ(w.world.numCachedMaterials(), 3u);
  EXPECT_FLOAT_EQ(d->static_friction, 0.8f);
  EXPECT_FLOAT_EQ(d->dynamic_friction, 0.6f);
  EXPECT_FLOAT_EQ(d->restitution, 0.1f);
  EXPECT_EQ(d->friction_combine_mode, CombineMode::MIN);
  EXPECT_EQ(d->restitution_combine_mode, CombineMode::AVERAGE);
}

// A refused description must throw before anything is stored, so the count at the end is still 0.
TEST(MaterialCache, RefusesNegativeOrNonFiniteFactors) {
  QuietWorld w;
  EXPECT_THROW(w.world.materialForDesc({-0.1f, 1.0f, 0.0f}), std::invalid_argument);
  EXPECT_THROW(w.world.materialForDesc({1.0f, NAN, 0.0f}), std::invalid_argument);
  EXPECT_THROW(w.world.materialForDesc({1.0f, 1.0f, INFINITY}), std::invalid_argument);
  EXPECT_THROW(w.world.materialForDesc({3e9f, 1.0f, 0.0f}), std::invalid_argument);  // rounds past 32 bits
  EXPECT_EQ(w.world.numCachedMaterials(), 0u);
}

// Each line mixes two modes whose results differ, so the value shows which mode won. For 0.2 and
// 0.8, MIN gives 0.2, AVERAGE 0.5, MULTIPLY 0.16 and MAX 0.8. MIN beats AVERAGE, and both MULTIPLY
// and MAX beat MIN.
TEST(MaterialCombine, StrongerModeWins) {
  EXPECT_FLOAT_EQ(combineMaterialFactors(0.2f, 0.8f, CombineMode::MIN, CombineMode::AVERAGE), 0.2f);
  EXPECT_FLOAT_EQ(combineMaterialFactors(0.2f, 0.8f, CombineMode::AVERAGE, CombineMode::AVERAGE), 0.5f);
  EXPECT_FLOAT_EQ(combineMaterialFactors(0.2f, 0.8f, CombineMode::MULTIPLY, CombineMode::MIN), 0.16f);
  EXPECT_FLOAT_EQ(combineMaterialFactors(0.2f, 0.8f, CombineMode::MIN, CombineMode::MAX), 0.8f);
}

// The highest centre height a ball reaches after its first impact.
float bounceHeight(float restitution, float drop_height) {
  PhysicsConfig c = PhysicsConfig::zUp();
  // Ground and ball both take this default, so averaging the pair gives back the same restitution.
  c.default_material = {0.5f, 0.5f, restitution};
  QuietWorld w(c);
  w.world.addDefaultGround();
  const float r = 0.1f;
  RigidDynamic ball = w.world.createDynamicSphere(r, glm::vec3(0, 0, r + drop_height), kIdentity, 1000.0f);
  w.world.setDt(1.0f / 240.0f);
  bool bounced = false;
  float peak = 0.0f;
  // Two seconds of steps. A 1 m fall lasts about 0.45 s, and a rebound to 0.64 m peaks about 0.36
  // s later, well inside the loop.
  for (int i = 0; i < 240 * 2; ++i) {
    w.world.step();
    const float vz = ball.getLinearVelocity().z;
    const float z = ball.getGlobalPose().position.z - r;
    // The first upward velocity marks the impact. Without this flag the release height would be
    // taken as the peak.
    if (!bounced && vz > 0.0f) bounced = true;
    if (bounced) peak = std::max(peak, z);
  }
  return peak;
}

TEST(Restitution, BounceHeightIsRestitutionSquared) {
  // Speed after impact scales with e and height with speed squared, so 1 m becomes 0.8² = 0.64 m.
  EXPECT_NEAR(bounceHeight(0.8f, 1.0f), 0.64f, 0.06f);
  EXPECT_NEAR(bounceHeight(0.5f, 1.0f), 0.25f, 0.04f);
}

TEST(Restitution, ImpactsBelowTheBounceThresholdDoNotBounce) {
  // Impact speed sqrt(2 g 0.1) ≈ 1.4 m/s, below the 2 m/s threshold.
  EXPECT_LT(bounceHeight(0.8f, 0.1f), 0.01f);
}

TEST(Restitution, PairCombinesByAverage) {
  QuietWorld w;
  RigidStatic ground = w.world.createStaticBox(glm::vec3(5, 5, 0.5f), glm::vec3(0, 0, -0.5f), kIdentity, true);
  RigidDynamic ball = w.world.createDynamicSphere(0.1f, glm::vec3(0, 0, 1.1f), kIdentity, 1000.0f);
  ground.getShape(0).setMaterial(w.world.materialForDesc({0.5f, 0.5f, 1.0f}));
  // The unequal values separate the modes: the average 0.8 bounces to 0.64 m, while the minimum
  // 0.6 would give 0.36 m and the maximum 1.0 a full metre.
  w.world.setRigidCollisionMaterial(ball, {0.5f, 0.5f, 0.6f});  // average 0.8
  w.world.setDt(1.0f / 240.0f);
  float peak = 0.0f;
  bool bounced = false;
  for (int i = 0; i < 480; ++i) {
    w.world.step();
    bounced = bounced || ball.getLinearVelocity().z > 0.0f;
    if (bounced) peak = std::max(peak, ball.getGlobalPose().position.z - 0.1f);
  }
  EXPECT_NEAR(peak, 0.64f, 0.06f);
}

// A box sliding at 3 m/s on ground of the given friction.
struct Slide {
  float distance;
  float final_speed;
};

Slide slide(const PhysicsMaterialDesc& ground_material) {
  QuietWorld w;
  RigidStatic ground = w.world.createStaticBox(glm::vec3(20, 20, 0.5f), glm::vec3(0, 0, -0.5f), kIdentity, true);
  ground.getShape(0).setMaterial(w.world.materialForDesc(ground_material));
  // Flat, so that friction cannot tip it over.
  RigidDynamic box = w.world.createDynamicBox(glm::vec3(0.25f, 0.25f, 0.1f), glm::vec3(0, 0, 0.1f), kIdentity, 500.0f);
  // Lets the box settle into contact before it is given its speed.
  run(w.world, 10);
  box.setLinearVelocity(glm::vec3(3, 0, 0));
  // Must outlast the longest slide: at μ = 0.25 the box needs 3 / (0.25 · 9.81) ≈ 1.2 s to stop.
  run(w.world, 180);
  return {box.getGlobalPose().position.x, glm::length(box.getLinearVelocity())};
}

TEST(Friction, DynamicFrictionStopsASlidingBox) {
  // v² / (2 μ g) = 9 / (2 · 0.5 · 9.81) ≈ 0.92 m.
  const Slide s = slide({0.5f, 0.5f, 0.0f});
  EXPECT_LT(s.final_speed, 0.01f);
  EXPECT_NEAR(s.distance, 0.92f, 0.1f);
}

TEST(Friction, SlidingUsesTheDynamicCoefficient) {
  // Static 1.0 but dynamic 0.25: the box slides as far as μ = 0.25 allows.
  const Slide s = slide({1.0f, 0.25f, 0.0f});
  // This is about 1.83 m. Had the static 1.0 been used, the box would stop after about 0.46 m.
  EXPECT_NEAR(s.distance, 9.0f / (2 * 0.25f * 9.81f), 0.2f);
}

TEST(Friction, PairCombinesByMinimum) {
  // The box keeps the default material (1, 1); the ground's 0.5 decides.
  const Slide low = slide({0.5f, 0.5f, 0.0f});
  const Slide high = slide({2.0f, 2.0f, 0.0f});
  // min(1, 2) = 1 gives about 0.46 m. The ground's 2.0 alone would give 0.23 m, outside the
  // tolerance.
  EXPECT_NEAR(high.distance, 9.0f / (2 * 1.0f * 9.81f), 0.1f);
  EXPECT_GT(low.distance, high.distance * 1.5f);
}

}  // namespace
}  // namespace HX
