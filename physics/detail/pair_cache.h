#pragma once
// Internal: the broad phase's pair cache (Bullet's hashed one), counting
// the changes to its pairs that can change a world's simulation islands: a
// pair added or removed whose objects both merge islands (the island pass
// joins the objects of those pairs alone). While the count holds, the
// pairs that join islands are those the last count saw. Every addition and
// removal, the broad phase's and the world's, goes through the two virtual
// calls below; both run on one thread at a time (the broad phase's serial
// passes, or the world's calling thread between steps).

#include <cstdint>

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>
#include <BulletCollision/CollisionDispatch/btCollisionObject.h>

namespace HX::Detail {

class PairCache final : public btHashedOverlappingPairCache {
 public:
  btBroadphasePair* addOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) override {
    const int before = getNumOverlappingPairs();
    btBroadphasePair* pair = btHashedOverlappingPairCache::addOverlappingPair(proxy0, proxy1);
    if (getNumOverlappingPairs() != before) noteChange(proxy0, proxy1);
    return pair;
  }
  void* removeOverlappingPair(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1, btDispatcher* dispatcher) override {
    const int before = getNumOverlappingPairs();
    void* user = btHashedOverlappingPairCache::removeOverlappingPair(proxy0, proxy1, dispatcher);
    if (getNumOverlappingPairs() != before) noteChange(proxy0, proxy1);
    return user;
  }

  // Pairs joining islands added or removed since the cache was made.
  uint64_t islandChanges() const { return island_changes_; }

 private:
  void noteChange(const btBroadphaseProxy* proxy0, const btBroadphaseProxy* proxy1) {
    if (joins(proxy0) && joins(proxy1)) ++island_changes_;
  }
  // A proxy of no object counts as one that joins: the count errs towards
  // finding the islands again.
  static bool joins(const btBroadphaseProxy* proxy) {
    const auto* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
    return !object || object->mergesSimulationIslands();
  }

  uint64_t island_changes_ = 0;
};

}  // namespace HX::Detail
