// The per-object phases of a world's step on the world's workers.

#include "physics/detail/world_phases.h"

#include <BulletCollision/NarrowPhaseCollision/btPersistentManifold.h>

namespace HX::Detail {

namespace {

// Objects (or actions) a range holds at least: below this a range costs more
// to hand out than to do.
constexpr size_t kObjectsPerRange = 16;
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
  // The broad phase's tree, in the world's order.
  btBroadphaseInterface* broadphase = world.getBroadphase();
  btDispatcher* dispatcher = world.getDispatcher();
  for (size_t i = 0; i < n; ++i) {
    const Bounds& b = bounds_[i];
    if (!b.update) continue;
    btCollisionObject* object = objects[static_cast<int>(i)];
    if (b.valid) {
      broadphase->setAabb(object->getBroadphaseHandle(), b.min, b.max, dispatcher);
      continue;
    }
    object->setActivationState(DISABLE_SIMULATION);
    if (btIDebugDraw* draw = world.getDebugDrawer(); draw && !reported_overflow_) {
      reported_overflow_ = true;
      draw->reportErrorWarning("Overflow in AABB, object removed from simulation");
    }
  }
}

void WorldPhases::updateActions(btCollisionWorld& world, btActionInterface* const* actions, int count, btScalar dt) {
  pool_.runRanges(static_cast<size_t>(count), kActionsPerRange, [&](size_t begin, size_t end, unsigned) {
    for (size_t a = begin; a < end; ++a) actions[a]->updateAction(&world, dt);
  });
}

}  // namespace HX::Detail
