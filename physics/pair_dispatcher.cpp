// The world's collision dispatcher: the narrow phase on the world's workers.

#include "physics/detail/pair_dispatcher.h"

#include <algorithm>

namespace HX::Detail {

namespace {

// Shapes whose pair algorithms keep one manifold and allocate nothing once
// it exists (convex-convex, convex-plane and the sphere special cases).
bool settledShapes(const btCollisionObject* a, const btCollisionObject* b) {
  const int ta = a->getCollisionShape()->getShapeType(), tb = b->getCollisionShape()->getShapeType();
  const auto convexOrPlane = [](int t) { return btBroadphaseProxy::isConvex(t) || t == STATIC_PLANE_PROXYTYPE; };
  return convexOrPlane(ta) && convexOrPlane(tb) && (btBroadphaseProxy::isConvex(ta) || btBroadphaseProxy::isConvex(tb));
}

}  // namespace

void PairDispatcher::dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                               btDispatcher*) {
  btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  parallel_.clear();
  for (int i = 0; i < array.size(); ++i) {
    btBroadphasePair& pair = array[i];
    const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (pair.m_algorithm && settledShapes(a, b) && needsCollision(a, b)) {
      manifolds_.resize(0);
      pair.m_algorithm->getAllContactManifolds(manifolds_);
      if (manifolds_.size() > 0) {
        parallel_.push_back(&pair);
        continue;
      }
    }
    defaultNearCallback(pair, *this, info);
  }
  // A worker's share below a few dozen pairs costs more to hand out than to do.
  const unsigned workers =
      std::min<unsigned>(4 * pool_.size(), 1 + static_cast<unsigned>(parallel_.size() / 32));
  pool_.run(workers, [&](unsigned w) {
    for (size_t k = w; k < parallel_.size(); k += workers) defaultNearCallback(*parallel_[k], *this, info);
  });
}

}  // namespace HX::Detail
