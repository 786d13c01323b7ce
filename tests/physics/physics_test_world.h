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
