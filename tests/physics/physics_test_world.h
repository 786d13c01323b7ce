#pragma once
// Small helpers shared by the physics tests.

#include <iostream>
#include <vector>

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

inline const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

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
