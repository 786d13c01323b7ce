// A large island of rigid bodies, solved colour by colour on the workers,
// holds its bodies as Bullet's single sequence does: a pyramid of boxes
// resting on the ground stays where it stands, and the ground carries its
// weight, at one thread and at several.

#include <vector>

#include <gtest/gtest.h>

#include "physics_test_world.h"

namespace HX {
namespace {

class LargeIsland : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LargeIsland, RestingPyramidStaysAndTheGroundCarriesIt) {
  PhysicsConfig config = PhysicsConfig::zUp();
  config.cpu_dispatcher_threads = GetParam();
  HX::Test::QuietWorld w(config);
  w.world.addDefaultGround();
  const std::vector<RigidDynamic> boxes = HX::Test::buildBoxPyramid(w.world, 6);
  std::vector<glm::vec3> starts;
  for (const RigidDynamic& box : boxes) starts.push_back(box.getGlobalPose().position);
  // 1.5 s: settled, and not yet asleep (which takes 2 s at rest).
  HX::Test::run(w.world, 90);
  ASSERT_GE(w.world.numContacts(), 600u);
  const float weight = boxes[0].getMass() * 9.81f;
  glm::vec3 ground(0.0f);
  for (size_t b = 0; b < boxes.size(); ++b) {
    ASSERT_FALSE(boxes[b].isSleeping()) << "box " << b;
    const glm::vec3 at = boxes[b].getGlobalPose().position;
    // Bullet's solver lets a stack creep a little (in its own sequence by
    // 7 mm sideways and 2 mm down; colour by colour 5 and 2 mm); without
    // the warm start or the friction rows it spreads past these bounds.
    EXPECT_NEAR(at.x, starts[b].x, 0.011f) << "box " << b;
    EXPECT_NEAR(at.y, starts[b].y, 0.011f) << "box " << b;
    EXPECT_NEAR(at.z, starts[b].z, 0.003f) << "box " << b;
    const std::vector<float> f = w.world.getRigidContactForceFlat(boxes[b], true);
    ground += glm::vec3(f[0], f[1], f[2]);
  }
  // The ground carries the whole pyramid, and pushes it nowhere.
  const float total = weight * static_cast<float>(boxes.size());
  EXPECT_NEAR(ground.z, total, 0.02f * total);
  EXPECT_NEAR(ground.x, 0.0f, 0.02f * total);
  EXPECT_NEAR(ground.y, 0.0f, 0.02f * total);
}

INSTANTIATE_TEST_SUITE_P(WorkerThreads, LargeIsland, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::to_string(info.param) + "_threads";
                         });

}  // namespace
}  // namespace HX
