// The world's worker threads: islands stepped in parallel give the very
// trajectories of one thread, and results and contacts arrive on the
// calling thread after step() as before.

#include <memory>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "articulation_test_robots.h"
#include "physics_test_world.h"
#include "solo12_robot.h"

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

// Quadrupeds whose links are compounds of meshes, dropped on the ground in
// poses that tip them, two of them onto each other: compound pairs with the
// ground that settle, and children that come into and out of contact.
struct Solo12Scene {
  HX::Test::QuietWorld w;
  std::vector<Articulation> robots;

  Solo12Scene(uint32_t threads, const Asset::ArticulationDesc& solo) : w(Scene::config(threads)) {
    w.world.addDefaultGround();
    ArticulationConfig free = ArticulationConfig::freeBase();
    free.sleep_threshold = 0.0f;
    const glm::vec3 starts[] = {{0.0f, 0.0f, 0.3f}, {0.2f, 0.05f, 0.6f}, {1.5f, 0.0f, 0.35f}, {3.0f, 0.0f, 0.25f}};
    for (int r = 0; r < 4; ++r) {
      Articulation a = HX::Test::buildRobot(w.world, solo, free);
      a.setKPs(std::vector<float>(a.numDofs(), 5.0f));
      a.setKDs(std::vector<float>(a.numDofs(), 0.1f));
      a.setDriveTargets(std::vector<float>(a.numDofs(), 0.6f * static_cast<float>(r % 2)));
      const glm::quat tilt = glm::angleAxis(0.3f * static_cast<float>(r), glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f)));
      a.resetRoot(PhysicsPose{starts[r], tilt});
      robots.push_back(std::move(a));
    }
  }

  std::vector<float> state() const {
    std::vector<float> s;
    for (const Articulation& a : robots) {
      for (float v : a.getRootPositionFlat()) s.push_back(v);
      for (float v : a.getDofPositions()) s.push_back(v);
    }
    return s;
  }
};

// Steps a scene at 1 thread and at 2 and 4 side by side: the same state and
// contact count every 20 steps. Returns the 4-thread scene after `steps`.
template <typename SceneAt>
auto expectSameTrajectories(SceneAt make, int steps) {
  std::unique_ptr<std::remove_reference_t<decltype(*make(1u))>> last;
  for (uint32_t threads : {2u, 4u}) {
    auto many = make(threads);
    auto reference = make(1u);
    for (int s = 0; s < steps; ++s) {
      reference->w.world.step();
      many->w.world.step();
      if (s % 20 == 19) {
        EXPECT_EQ(reference->state(), many->state()) << threads << " threads, step " << s;
        EXPECT_EQ(reference->w.world.numContacts(), many->w.world.numContacts()) << threads << " threads, step " << s;
        if (::testing::Test::HasFailure()) return last;
      }
    }
    last = std::move(many);
  }
  return last;
}

TEST(WorldThreads, TrajectoriesDoNotDependOnTheThreadCount) {
  const auto scene = expectSameTrajectories([](uint32_t threads) { return std::make_unique<Scene>(threads); }, 240);
  ASSERT_TRUE(scene);
  // The scene moved: piles formed and robots fell.
  EXPECT_LT(scene->robots[0].getRootPositionFlat()[2], 0.9f);
  EXPECT_GT(scene->w.world.numContacts(), 30u);
}

TEST(WorldThreads, CompoundLinksDoNotDependOnTheThreadCount) {
  HX_REQUIRE_CORPUS(corpus);
  const Asset::ArticulationDesc solo = HX::Test::solo12(corpus);
  const auto scene =
      expectSameTrajectories([&](uint32_t threads) { return std::make_unique<Solo12Scene>(threads, solo); }, 240);
  ASSERT_TRUE(scene);
  // Feet on the ground, and the dropped robot came down.
  EXPECT_GT(scene->w.world.numContacts(), 8u);
  EXPECT_LT(scene->robots[1].getRootPositionFlat()[2], 0.4f);
}

}  // namespace
}  // namespace HX
