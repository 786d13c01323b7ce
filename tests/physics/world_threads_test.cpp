// The world's worker threads: islands stepped in parallel give the very
// trajectories of one thread, and results and contacts arrive on the
// calling thread after step() as before.

#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"

namespace HX {
namespace {

// Columns of boxes and spheres falling into piles (several islands that
// merge and split), and hinged chains dropped among them.
struct Scene {
  HX::Test::QuietWorld w;
  std::vector<RigidDynamic> bodies;
  std::vector<Articulation> robots;

  explicit Scene(uint32_t threads) : w(config(threads)) {
    w.world.addDefaultGround();
    for (int c = 0; c < 6; ++c)
      for (int l = 0; l < 5; ++l) {
        const glm::vec3 at(0.7f * c + 0.05f * l, 0.03f * l, 0.3f + 0.55f * l);
        bodies.push_back(l % 2 ? w.world.createDynamicBox(glm::vec3(0.25f), at, HX::Test::kIdentity, 500.0f)
                               : w.world.createDynamicSphere(0.25f, at, HX::Test::kIdentity, 500.0f));
      }
    ArticulationConfig free = ArticulationConfig::freeBase();
    free.sleep_threshold = 0.0f;
    Asset::ArticulationDesc chain = HX::Test::twoHingeChain();
    for (auto& [body, geoms] : chain.collision_geoms) geoms.clear();
    for (int b = 0; b < 3; ++b) {
      Asset::CollisionGeomDesc sphere;
      sphere.type = Asset::CollisionGeomDesc::SPHERE;
      sphere.size = Eigen::Vector3f(0.08f, 0, 0);
      chain.collision_geoms[b] = {sphere};
    }
    for (int r = 0; r < 3; ++r) {
      robots.push_back(HX::Test::buildRobot(w.world, chain, free));
      robots.back().resetRoot(PhysicsPose{glm::vec3(1.2f * r + 0.35f, 1.0f, 1.0f), HX::Test::kIdentity});
    }
  }

  static PhysicsConfig config(uint32_t threads) {
    PhysicsConfig c = PhysicsConfig::zUp();
    c.cpu_dispatcher_threads = threads;
    return c;
  }

  // Every body position and robot coordinate, flat.
  std::vector<float> state() const {
    std::vector<float> s;
    for (const RigidDynamic& b : bodies) {
      const glm::vec3 p = b.getGlobalPose().position;
      s.insert(s.end(), {p.x, p.y, p.z});
    }
    for (const Articulation& a : robots) {
      for (float v : a.getRootPositionFlat()) s.push_back(v);
      for (float v : a.getDofPositions()) s.push_back(v);
    }
    return s;
  }
};

TEST(WorldThreads, TrajectoriesDoNotDependOnTheThreadCount) {
  for (uint32_t threads : {2u, 4u}) {
    Scene many(threads);
    Scene reference(1);
    for (int s = 0; s < 240; ++s) {
      reference.w.world.step();
      many.w.world.step();
      if (s % 20 == 19) {
        ASSERT_EQ(reference.state(), many.state()) << threads << " threads, step " << s;
        ASSERT_EQ(reference.w.world.numContacts(), many.w.world.numContacts()) << threads << " threads, step " << s;
      }
    }
    // The scene moved: piles formed and robots fell.
    EXPECT_LT(many.robots[0].getRootPositionFlat()[2], 0.9f);
    EXPECT_GT(many.w.world.numContacts(), 30u);
  }
}

}  // namespace
}  // namespace HX
