// The world's collision dispatcher: the narrow phase on the world's workers.

#include "physics/detail/pair_dispatcher.h"

#include <algorithm>

namespace HX::Detail {

namespace {

// Shape types whose pair algorithms keep one manifold and allocate nothing
// once it exists (convex-convex, convex-plane and the sphere special cases).
bool settledShapes(int ta, int tb) {
  const auto convexOrPlane = [](int t) { return btBroadphaseProxy::isConvex(t) || t == STATIC_PLANE_PROXYTYPE; };
  return convexOrPlane(ta) && convexOrPlane(tb) && (btBroadphaseProxy::isConvex(ta) || btBroadphaseProxy::isConvex(tb));
}

// Whether an algorithm has made its manifold.
bool hasManifold(btCollisionAlgorithm& algorithm, btManifoldArray& scratch) {
  scratch.resize(0);
  algorithm.getAllContactManifolds(scratch);
  return scratch.size() > 0;
}

// Whether a pair with an algorithm may go to a worker.
bool settledPair(btBroadphasePair& pair, btManifoldArray& scratch) {
  const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  const int ta = a->getCollisionShape()->getShapeType(), tb = b->getCollisionShape()->getShapeType();
  if (settledShapes(ta, tb)) return hasManifold(*pair.m_algorithm, scratch);
  // The configuration made a CompoundAlgorithm for one compound shape.
  if (btBroadphaseProxy::isCompound(ta) != btBroadphaseProxy::isCompound(tb))
    return static_cast<const CompoundAlgorithm*>(pair.m_algorithm)->settled(a, b, scratch);
  return false;
}

}  // namespace

bool CompoundAlgorithm::settled(const btCollisionObject* body0, const btCollisionObject* body1,
                                btManifoldArray& scratch) const {
  const btCollisionObject* compound = m_isSwapped ? body1 : body0;
  const btCollisionObject* other = m_isSwapped ? body0 : body1;
  const auto* shape = static_cast<const btCompoundShape*>(compound->getCollisionShape());
  // A changed compound rebuilds its children; one with a tree finds them by it.
  if (shape->getUpdateRevision() != m_compoundShapeRevision || shape->getDynamicAabbTree() ||
      m_childCollisionAlgorithms.size() != shape->getNumChildShapes())
    return false;
  const int other_type = other->getCollisionShape()->getShapeType();
  btVector3 other_min, other_max;
  other->getCollisionShape()->getAabb(other->getWorldTransform(), other_min, other_max);
  // The run gives a child an algorithm when its bounds overlap the other
  // shape's and takes it away when they do not (the same test).
  for (int c = 0; c < shape->getNumChildShapes(); ++c) {
    const btCollisionShape* child = shape->getChildShape(c);
    btVector3 child_min, child_max;
    child->getAabb(compound->getWorldTransform() * shape->getChildTransform(c), child_min, child_max);
    const bool overlap = TestAabbAgainstAabb2(child_min, child_max, other_min, other_max);
    if (overlap != (m_childCollisionAlgorithms[c] != nullptr)) return false;
    if (overlap && !(settledShapes(child->getShapeType(), other_type) &&
                     hasManifold(*m_childCollisionAlgorithms[c], scratch)))
      return false;
  }
  return true;
}

void PairDispatcher::dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                               btDispatcher*) {
  btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  parallel_.clear();
  for (int i = 0; i < array.size(); ++i) {
    btBroadphasePair& pair = array[i];
    const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    if (pair.m_algorithm && needsCollision(a, b) && settledPair(pair, manifolds_)) {
      parallel_.push_back(&pair);
      continue;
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
