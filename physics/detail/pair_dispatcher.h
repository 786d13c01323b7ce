#pragma once
// Internal: the world's collision dispatcher, with the narrow phase of the
// step spread over the world's workers. A pair whose collision algorithm
// may create or destroy algorithms or manifolds (a new pair, a first
// contact, compound and concave shapes) is processed on the calling thread,
// in the pair cache's order; a pair of convex shapes (or a convex shape and
// a plane) whose manifold exists only updates that manifold and goes to a
// worker. Which pair goes where does not depend on the number of workers,
// and the manifolds are created in the same order, so neither do results.

#include <vector>

#include <btBulletCollisionCommon.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

class PairDispatcher final : public btCollisionDispatcher {
 public:
  PairDispatcher(btCollisionConfiguration* configuration, WorkerPool& pool)
      : btCollisionDispatcher(configuration), pool_(pool) {}

  void dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                 btDispatcher* dispatcher) override;

 private:
  WorkerPool& pool_;
  std::vector<btBroadphasePair*> parallel_;  // pairs of the current step for the workers
  btManifoldArray manifolds_;                // scratch of the classification
};

}  // namespace HX::Detail
