// The per-object phases of a world's step on the world's workers.

#include "physics/detail/world_phases.h"

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

namespace HX::Detail {

namespace {

// Objects (or actions) a range holds at least: below this a range costs more
// to hand out than to do.
constexpr size_t kObjectsPerRange = 16;
constexpr size_t kQueriesPerRange = 8;
constexpr size_t kActionsPerRange = 2;

// Bounds larger than this (squared diagonal, m²) on a moving object mean
// its state has blown up (Bullet's limit).
constexpr btScalar kMaxMovingBounds2 = 1e12;

}  // namespace

void WorldPhases::updateAabbs(btCollisionWorld& world) {
  btCollisionObjectArray& objects = world.getCollisionObjectArray();
  const size_t n = static_cast<size_t>(objects.size());
  if (bounds_.size() < n) bounds_.resize(n);
  const bool all = world.getForceUpdateAllAabbs();
  const bool continuous = world.getDispatchInfo().m_useContinuous;
  const btVector3 threshold(gContactBreakingThreshold, gContactBreakingThreshold, gContactBreakingThreshold);
  pool_.runRanges(n, kObjectsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t i = begin; i < end; ++i) {
      const btCollisionObject* object = objects[static_cast<int>(i)];
      Bounds& b = bounds_[i];
      b.update = all || object->isActive();
      if (!b.update) continue;
      const btCollisionShape* shape = object->getCollisionShape();
      shape->getAabb(object->getWorldTransform(), b.min, b.max);
      b.min -= threshold;
      b.max += threshold;
      if (continuous && object->getInternalType() == btCollisionObject::CO_RIGID_BODY &&
          !object->isStaticOrKinematicObject()) {
        btVector3 min, max;
        shape->getAabb(object->getInterpolationWorldTransform(), min, max);
        b.min.setMin(min - threshold);
        b.max.setMax(max + threshold);
      }
      b.valid = object->isStaticObject() || (b.max - b.min).length2() < kMaxMovingBounds2;
    }
  });
  // The broad phase's trees, in the world's order; each leaf's overlap
  // query waits until every leaf has moved.
  btDispatcher* dispatcher = world.getDispatcher();
  moved_.clear();
  broadphase_.m_deferedcollide = true;
  for (size_t i = 0; i < n; ++i) {
    const Bounds& b = bounds_[i];
    if (!b.update) continue;
    btCollisionObject* object = objects[static_cast<int>(i)];
    if (b.valid) {
      // Bullet's setAabb queries a leaf exactly when it moves it into the
      // dynamic tree or its volume no longer holds the bounds (and so
      // changes).
      const auto* proxy = static_cast<const btDbvtProxy*>(object->getBroadphaseHandle());
      const bool fixed = proxy->stage == btDbvtBroadphase::STAGECOUNT;
      const btDbvtVolume before = proxy->leaf->volume;
      broadphase_.setAabb(object->getBroadphaseHandle(), b.min, b.max, dispatcher);
      if (fixed || NotEqual(before, proxy->leaf->volume)) moved_.push_back(proxy);
      continue;
    }
    object->setActivationState(DISABLE_SIMULATION);
    if (btIDebugDraw* draw = world.getDebugDrawer(); draw && !reported_overflow_) {
      reported_overflow_ = true;
      draw->reportErrorWarning("Overflow in AABB, object removed from simulation");
    }
  }
  broadphase_.m_deferedcollide = false;
  collideMoved();
}

void WorldPhases::Queries::Process(const btDbvtNode* node) {
  if (node == leaf) return;
  ++overlaps;
  auto* found = static_cast<btBroadphaseProxy*>(node->data);
  auto* moving = static_cast<btBroadphaseProxy*>(leaf->data);
  if (!cache->findPair(found, moving)) pairs.emplace_back(found, moving);
}

void WorldPhases::collideMoved() {
  if (moved_.empty()) return;
  btOverlappingPairCache* cache = broadphase_.getOverlappingPairCache();
  if (queries_.size() < pool_.maxRanges()) queries_.resize(pool_.maxRanges());
  for (Queries& q : queries_) {
    q.cache = cache;
    q.pairs.clear();
    q.overlaps = 0;
  }
  // The trees and the pair cache are only read until every range is done.
  pool_.runRanges(moved_.size(), kQueriesPerRange, [&](size_t begin, size_t end, unsigned range) {
    Queries& q = queries_[range];
    for (size_t m = begin; m < end; ++m) {
      q.leaf = moved_[m]->leaf;
      // As Bullet's setAabb: the fixed tree, then the dynamic one.
      for (const btDbvt* tree : {&broadphase_.m_sets[btDbvtBroadphase::FIXED_SET],
                                 &broadphase_.m_sets[btDbvtBroadphase::DYNAMIC_SET]})
        tree->collideTVNoStackAlloc(tree->m_root, q.leaf->volume, q.stack, q);
    }
  });
  // The ranges in order: the moved leaves' pairs in world order whatever
  // the split. Bullet counts every leaf its collider meets (the count sizes
  // the collide() pass that drops pairs whose leaves no longer overlap).
  for (const Queries& q : queries_) {
    for (const auto& [found, moving] : q.pairs) cache->addOverlappingPair(found, moving);
    broadphase_.m_newpairs += q.overlaps;
  }
}

void WorldPhases::updateActions(btCollisionWorld& world, btActionInterface* const* actions, int count, btScalar dt) {
  pool_.runRanges(static_cast<size_t>(count), kActionsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t a = begin; a < end; ++a) actions[a]->updateAction(&world, dt);
  });
}

}  // namespace HX::Detail
