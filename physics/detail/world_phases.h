#pragma once
// Internal: the per-object phases of a world's step that Bullet runs on one
// thread, spread over the world's workers: the collision objects' bounds
// for the broad phase and the world's actions (the articulations'
// after-step updates). What each object or action computes depends on it
// alone, and everything shared (the broad phase's tree, activation states)
// is written afterwards on the calling thread in the world's order, so
// results do not depend on the number of workers.
//
// Called on the world's thread inside its step. Allocates only when the
// world holds more collision objects than in any earlier step.

#include <vector>

#include <BulletDynamics/Dynamics/btActionInterface.h>
#include <btBulletCollisionCommon.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

class WorldPhases {
 public:
  explicit WorldPhases(WorkerPool& pool) : pool_(pool) {}

  // btCollisionWorld::updateAabbs: the bounds of every active object (every
  // object when the world updates all), widened by the contact breaking
  // threshold (and over the interpolated pose of moving rigid bodies when
  // the world is continuous), handed to the broad phase; an object whose
  // bounds overflow leaves the simulation, as Bullet's does.
  void updateAabbs(btCollisionWorld& world);

  // Every action's updateAction(world, dt). Each action must touch only
  // what it owns (the world's actions are articulations, each updating its
  // own multibody and records).
  void updateActions(btCollisionWorld& world, btActionInterface* const* actions, int count, btScalar dt);

 private:
  struct Bounds {
    btVector3 min, max;
    bool update;  // the object's bounds are handed over this step
    bool valid;   // not overflowing
  };
  WorkerPool& pool_;
  std::vector<Bounds> bounds_;  // per collision object of the current step
  bool reported_overflow_ = false;
};

}  // namespace HX::Detail
