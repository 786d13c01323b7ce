// The broad-phase pass of a step (WorldPhases::updateAabbs) with leaves far
// out: objects whose state blew up sit at coordinates of 1e100 m and more
// with bounds of ordinary size. Bullet's rebuild of a tree holding them
// (optimizeTopDown, whose bottom-up grouping compares the sizes of merged
// volumes, all infinite) loses leaves, which the next removal frees twice.
// The pass keeps such bounds out of the trees and rebuilds no tree whose
// volumes are not all finite; every leaf stays reachable and every object
// leaves the world cleanly (under AddressSanitizer too).

#include <cmath>
#include <memory>
#include <vector>

#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include "physics/detail/world_phases.h"
#include "physics/detail/worker_pool.h"

namespace HX::Detail {
namespace {

// Leaves of `node`'s subtree whose proxy points back at them.
int reachableLeaves(const btDbvtNode* node) {
  if (!node) return 0;
  if (node->isleaf()) return static_cast<btDbvtProxy*>(node->data)->leaf == node ? 1 : 0;
  return reachableLeaves(node->childs[0]) + reachableLeaves(node->childs[1]);
}

// A collision world of small spheres, 1 m apart along y, the first `far` of
// them far out along x, stepped through the world phases' bounds pass.
class FarBoundsWorld {
 public:
  // More than the 64 leaves from which the pass rebuilds a tree whole.
  static constexpr int kSpheres = 80;

  FarBoundsWorld()
      : pool_(1), dispatcher_(&config_), world_(&dispatcher_, &broadphase_, &config_), phases_(pool_, broadphase_) {
    objects_.reserve(kSpheres);
    for (int i = 0; i < kSpheres; ++i) {
      auto object = std::make_unique<btCollisionObject>();
      object->setCollisionShape(&sphere_);
      object->setCollisionFlags(0);  // moving (a collision object is static by default)
      object->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(0, i, 0)));
      world_.addCollisionObject(object.get());
      objects_.push_back(std::move(object));
    }
  }
  ~FarBoundsWorld() {
    // Removal frees each leaf from its tree: a leaf the tree lost is freed twice.
    for (auto& object : objects_) world_.removeCollisionObject(object.get());
  }

  // Objects [first, first + count) moved out to about `far` along every
  // axis, each elsewhere (a blown-up robot's links fly apart); `bullet`:
  // their leaves moved there at once by Bullet's own update, as a pose set
  // between steps moves them.
  void place(int first, int count, double far, bool bullet = false) {
    for (int i = first; i < first + count; ++i) {
      const btVector3 at(far * std::sin(1.0 + i), far * std::sin(2.0 + 3.0 * i), far * std::sin(3.0 + 7.0 * i));
      objects_[i]->setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
      if (bullet) world_.updateSingleAabb(objects_[i].get());
    }
  }
  void pass() { phases_.updateAabbs(world_); }

  // Every leaf of both trees is reachable from its root.
  void expectTreesWhole() const {
    for (const btDbvt& tree : broadphase_.m_sets) EXPECT_EQ(reachableLeaves(tree.m_root), tree.m_leaves);
  }
  const btCollisionObject& object(int i) const { return *objects_[i]; }

 private:
  WorkerPool pool_;
  btDefaultCollisionConfiguration config_;
  btCollisionDispatcher dispatcher_;
  btDbvtBroadphase broadphase_;
  btCollisionWorld world_;
  WorldPhases phases_;
  btSphereShape sphere_{0.1};
  std::vector<std::unique_ptr<btCollisionObject>> objects_;
};

class WorldPhasesFarBounds : public ::testing::TestWithParam<double> {};

TEST_P(WorldPhasesFarBounds, MovedFarOutTheObjectsLeaveTheSimulationAndTheTreesStayWhole) {
  FarBoundsWorld w;
  w.pass();
  w.place(0, 60, GetParam());
  for (int step = 0; step < 4; ++step) {
    w.pass();
    w.expectTreesWhole();
  }
  // As Bullet does for bounds that overflow: out of the simulation, the
  // leaf left where it was; the others keep moving.
  EXPECT_EQ(w.object(0).getActivationState(), DISABLE_SIMULATION);
  EXPECT_NE(w.object(FarBoundsWorld::kSpheres - 1).getActivationState(), DISABLE_SIMULATION);
}

TEST_P(WorldPhasesFarBounds, ATreeInsertedFarOutIsNotRebuiltAndStaysWhole) {
  // Bullet's own inserts and moves (a collider added, a pose set between
  // steps) put leaves anywhere; a rebuild then is what loses them.
  FarBoundsWorld w;
  w.place(0, FarBoundsWorld::kSpheres / 2, GetParam(), true);
  for (int step = 0; step < 4; ++step) {
    w.pass();
    w.expectTreesWhole();
  }
}

// 1e12 m lies just beyond what a moving object's bounds may reach; from
// 1e103 m on, the merged volumes' sizes overflow.
INSTANTIATE_TEST_SUITE_P(FarOut, WorldPhasesFarBounds, ::testing::Values(1e13, 1e120, 1e180, 1e300));

}  // namespace
}  // namespace HX::Detail
