#pragma once
// Small helpers shared by the physics tests.

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "asset/articulation_desc.h"
#include "physics/articulation.h"
#include "physics/physics.h"
#include "sim/gpu_array_view.h"
#include "test_support.h"

namespace HX::Test {

// A world whose start-up lines are kept out of the test log.
struct QuietWorld {
  StreamCapture out{std::cout};
  PhysicsWorld world;
  explicit QuietWorld(PhysicsConfig c = PhysicsConfig::zUp()) : world(c) {}
};

inline void run(PhysicsWorld& world, int steps) {
  for (int i = 0; i < steps; ++i) world.step();
}

// A wheel as the importers' unlimited-joint tests describe it: a fixed base
// and a 1 kg wheel with 0.01 kg·m² about its vertical hinge (so gravity does
// not turn it), turned by 0.05 N·m for 2 s at 240 Hz. Unlimited, its limits
// read ±FLT_MAX and it turns 0.5 · 5 rad/s² · (2 s)² = 10 rad; limited to
// ±90°, it stops there.
inline void expectWheelTurnsAsFarAsItsJointAllows(const Asset::ArticulationDesc& desc, bool limited) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.dt = 1.0f / 240.0f;
  QuietWorld q(config);
  ArticulationConfig fixed = ArticulationConfig::fixedBase();
  fixed.link_angular_damping = fixed.link_linear_damping = 0.0f;
  Articulation wheel = Articulation::build(q.world, desc.skeleton_tree, desc.collision_geoms, desc.joints,
                                           desc.inertials, fixed);
  ASSERT_EQ(wheel.numDofs(), 1);
  const std::array<float, 2> limits = wheel.getDofLimits().at(0);
  if (limited) {
    EXPECT_FLOAT_EQ(limits[1], std::numbers::pi_v<float> / 2);
  } else {
    EXPECT_EQ(limits[0], -FLT_MAX);
    EXPECT_EQ(limits[1], FLT_MAX);
  }
  for (int step = 0; step < 2 * 240; ++step) {
    wheel.setJointForces({0.05f});
    q.world.step();
  }
  const float angle = wheel.getDofPositions().at(0);
  if (limited) {
    EXPECT_NEAR(angle, std::numbers::pi_v<float> / 2, 0.02f);
  } else {
    EXPECT_GT(angle, 2.0f * std::numbers::pi_v<float>);
    EXPECT_NEAR(angle, 10.0f, 0.2f);
  }
}

inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// The angle a rotation turns by (deg).
inline double angleDeg(const glm::quat& q) {
  const double w = std::min(1.0, std::abs(static_cast<double>(q.w)));
  const double v = glm::length(glm::vec3(q.x, q.y, q.z));
  return 2 * std::atan2(v, w) * 180 / std::numbers::pi;
}

// The heading of a rotation's x axis about z (deg): a pushed cube's yaw.
inline double yawDeg(const glm::quat& q) {
  const glm::vec3 x = q * glm::vec3(1, 0, 0);
  return std::atan2(x.y, x.x) * 180 / std::numbers::pi;
}

// The step sizes and iteration counts a push along the ground must end
// alike at: 1/240 and 1/500 s, 16 and 64 iterations.
struct PushSetting {
  float dt;
  int iterations;
};
inline const std::array<PushSetting, 4> kPushSettings{
    {{1.0f / 240, 16}, {1.0f / 240, 64}, {1.0f / 500, 16}, {1.0f / 500, 64}}};

// Every two pushes (each a result with the cube's `end` and its `yawDeg`)
// end within 3 mm across the ground and 2 deg of yaw of each other.
template <class Result>
void expectEndsAlike(const std::vector<Result>& results) {
  for (const Result& a : results)
    for (const Result& b : results) {
      EXPECT_LT(1000 * glm::length(glm::vec2(a.end - b.end)), 3.0);
      EXPECT_LT(std::abs(a.yawDeg - b.yawDeg), 2.0);
    }
}

// A square pyramid of boxes of half size 0.25 m (500 kg/m³) on the ground
// from the origin: `base` × `base` boxes 5 cm apart, each layer above one
// box narrower and resting on four, up to one at the top. A single island
// at rest of some three thousand contact rows when base is 6.
inline std::vector<RigidDynamic> buildBoxPyramid(PhysicsWorld& world, int base) {
  constexpr float kHalf = 0.25f, kPitch = 0.55f;
  std::vector<RigidDynamic> boxes;
  for (int l = 0; l < base; ++l)
    for (int i = 0; i < base - l; ++i)
      for (int j = 0; j < base - l; ++j) {
        const glm::vec3 at(kPitch * (i + 0.5f * l), kPitch * (j + 0.5f * l), kHalf + 2 * kHalf * l);
        boxes.push_back(world.createDynamicBox(glm::vec3(kHalf), at, kIdentity, 500.0f));
      }
  return boxes;
}

// A contiguous host view over `data`.
template <class T>
Sim::GpuArrayView hostView(std::vector<T>& data, Sim::SimDType dtype, std::vector<int64_t> shape) {
  Sim::GpuArrayView v;
  v.data = data.data();
  v.dtype = dtype;
  v.shape = std::move(shape);
  return v;
}

}  // namespace HX::Test
