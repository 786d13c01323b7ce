// Stepping a warmed-up world allocates nothing: every heap allocation made
// during the counted steps, through operator new or through Bullet's
// allocator hook, fails the test. Scenes at rest with contact reports on: a
// pile of boxes and spheres, a pyramid of boxes in one large island, a driven
// robot arm, hull cubes and boxes on a hull slab, and solo12 quadrupeds
// standing under their drives (from the corpus); each on one worker thread
// and on several (the islands spread over them).

#include <atomic>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>
#include <LinearMath/btAlignedAllocator.h>

#include "articulation_test_robots.h"
#include "asset/urdf/urdf_loader.h"
#include "foundation/primitive_mesh.h"
#include "physics/detail/bullet_heap.h"
#include "physics_test_world.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* counted(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void* countedAligned(size_t size, std::align_val_t align) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t a = static_cast<size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

// Bullet's hook, counting, over the engine's heap for Bullet (which the
// engine installs when it is loaded, and this replaces before counting:
// blocks allocated before must still be freed to it).
void* bulletAlloc(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return HX::Detail::bulletHeapAllocate(size);
}
void bulletFree(void* p) { HX::Detail::bulletHeapFree(p); }

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, std::align_val_t align) { return countedAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return countedAligned(size, align); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace HX {
namespace {

using Test::kIdentity;
using Test::QuietWorld;
namespace robots = Test;

// Allocations made by `steps` steps of a world that has run `warmup` steps.
long allocationsPerSteps(PhysicsWorld& world, int warmup, int steps) {
  Test::run(world, warmup);
  btAlignedAllocSetCustom(bulletAlloc, bulletFree);
  // The counter sees both kinds of allocation.
  allocations = 0;
  counting = true;
  delete new int(1);
  btAlignedFree(btAlignedAlloc(64, 16));
  counting = false;
  EXPECT_EQ(allocations.load(), 2);
  allocations = 0;
  counting = true;
  Test::run(world, steps);
  counting = false;
  return allocations.load();
}

class WorldAllocation : public ::testing::TestWithParam<uint32_t> {
 protected:
  static PhysicsConfig config() {
    PhysicsConfig c = PhysicsConfig::zUp();
    c.cpu_dispatcher_threads = GetParam();
    return c;
  }
};

TEST_P(WorldAllocation, RestingPileWithContactReports) {
  QuietWorld w(config());
  w.world.addDefaultGround();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int l = 0; l < 3; ++l) {
        const glm::vec3 at(0.6f * i, 0.6f * j, 0.3f + 0.55f * l);
        if ((i + j + l) % 2)
          w.world.createDynamicBox(glm::vec3(0.25f), at, kIdentity, 500.0f);
        else
          w.world.createDynamicSphere(0.25f, at, kIdentity, 500.0f);
      }
  EXPECT_EQ(allocationsPerSteps(w.world, 240, 60), 0);
  EXPECT_GT(w.world.numContacts(), 0u);
}

// Hull cubes and boxes resting on a hull slab and on each other: the hull
// pairs' clipped face contacts.
TEST_P(WorldAllocation, HullsAndBoxesOnAHullSlab) {
  QuietWorld w(config());
  const auto part = [](float x, float y, float z) {
    const Scene::MeshData mesh = Geometry::createBox(x, y, z);
    Physics::ConvexMeshPart p;
    p.vertices = mesh.positions;
    return p;
  };
  w.world.createStaticConvexCompound({part(4, 4, 0.1f)}, glm::vec3(0, 0, -0.05f), kIdentity, {}, {}, 0, 0.02f, 0.0f,
                                     true);
  std::vector<RigidDynamic> bodies;
  for (int i = 0; i < 3; ++i)
    for (int l = 0; l < 3; ++l) {
      const glm::vec3 at(0.6f * i, 0, 0.25f + 0.5f * l);
      bodies.push_back((i + l) % 2 ? w.world.createDynamicBox(glm::vec3(0.25f), at, kIdentity, 500.0f)
                                   : w.world.createDynamicConvexCompound({part(0.5f, 0.5f, 0.5f)}, at, kIdentity,
                                                                         500.0f, {}, {}, 0, 0.02f, 0.0f));
    }
  // Counted at rest before the stacks fall asleep.
  EXPECT_EQ(allocationsPerSteps(w.world, 60, 30), 0);
  EXPECT_GT(w.world.numContacts(), 0u);
  for (const RigidDynamic& b : bodies) EXPECT_FALSE(b.isSleeping());
}

TEST_P(WorldAllocation, PyramidOfBoxesInOneIsland) {
  QuietWorld w(config());
  w.world.addDefaultGround();
  const std::vector<RigidDynamic> boxes = HX::Test::buildBoxPyramid(w.world, 6);
  // Counted before the pyramid falls asleep (2 s at rest).
  EXPECT_EQ(allocationsPerSteps(w.world, 60, 30), 0);
  EXPECT_FALSE(boxes.back().isSleeping());
}

TEST_P(WorldAllocation, DrivenArmHoldingItsTarget) {
  QuietWorld w(config());
  Articulation a = robots::buildRobot(w.world, robots::pendulum(Eigen::Vector3f::UnitY()),
                                      ArticulationConfig::fixedBase());
  a.setKPs({100.0f});
  a.setKDs({5.0f});
  a.setEffortLimits({50.0f});
  a.setArmatures({0.01f});
  a.setDriveTargets({0.5f});
  EXPECT_EQ(allocationsPerSteps(w.world, 120, 60), 0);
}

TEST_P(WorldAllocation, Solo12StandingUnderItsDrives) {
  HX_REQUIRE_CORPUS(corpus);
  QuietWorld w(config());
  w.world.addDefaultGround();
  const Asset::ArticulationDesc desc =
      Asset::URDFLoader::parseIntoData(
          (corpus / "urdf/solo12/example-robot-data/robots/solo_description/robots/solo12.urdf").string(), 1.0f,
          "DFS", Utils::CoordinateSystem::Z_UP_X_FORWARD)
          .articulation;
  ArticulationConfig config = ArticulationConfig::freeBase();
  config.sleep_threshold = 0.0f;  // at work every step
  std::vector<Articulation> solos;
  for (int r = 0; r < 3; ++r) {
    Articulation a = robots::buildRobot(w.world, desc, config);
    a.setKPs(std::vector<float>(a.numDofs(), 5.0f));
    a.setKDs(std::vector<float>(a.numDofs(), 0.1f));
    a.setDriveTargets(std::vector<float>(a.numDofs(), 0.0f));
    PhysicsPose start;
    start.position = glm::vec3(1.5f * r, 0, 0.35f);
    a.resetRoot(start);
    solos.push_back(std::move(a));
  }
  EXPECT_EQ(allocationsPerSteps(w.world, 240, 60), 0);
  EXPECT_GT(w.world.numContacts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(WorkerThreads, WorldAllocation, ::testing::Values(1u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return std::to_string(info.param) + "_threads";
                         });

}  // namespace
}  // namespace HX
