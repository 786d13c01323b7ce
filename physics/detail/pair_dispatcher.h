#pragma once
// Internal: the world's collision dispatcher, with the narrow phase of the
// step spread over the world's workers, which take the pair cache in
// ranges. A pair of convex shapes (or a convex shape and a plane) whose
// manifold exists only updates that manifold and is processed by the worker
// that finds it, as is a compound shape against such a shape when every
// child that overlaps it already has its algorithm and no other child has
// one. A pair whose collision algorithm may create or destroy algorithms or
// manifolds (a new pair, a first contact, compound and concave shapes) is
// left to the calling thread, which processes those afterwards in the pair
// cache's order. Which pair goes where does not depend on the number of
// workers, and the manifolds are created in the same order, so neither do
// results. A settled pair whose manifolds are empty and whose shapes stay
// out of contact range is not processed at all when Bullet's run would
// only find it apart again: a convex shape (or a compound of them) and a
// plane (its extra contact queries at perturbed orientations measure points
// placed at the unperturbed pose, never closer than the nearest one; a
// capsule by the closed form of its own contacts), and
// two spheres or boxes (whose closed-form tests add a point only within
// that range).

#include <cstdint>
#include <vector>

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <btBulletCollisionCommon.h>

#include "physics/detail/worker_pool.h"

namespace HX::Detail {

// Bullet's compound-versus-shape algorithm, able to tell whether its next
// run would create or destroy a child algorithm (which takes from the
// dispatcher's pools): the world's collision configuration creates these
// for every pair of a compound and a non-compound shape.
class CompoundAlgorithm final : public btCompoundCollisionAlgorithm {
 public:
  using btCompoundCollisionAlgorithm::btCompoundCollisionAlgorithm;

  // Whether processing the pair at the objects' current transforms only
  // updates the manifolds of existing child algorithms of settled shape
  // pairs, each with its manifold. `body0` and `body1` are the pair's
  // objects in pair order; `scratch` is the caller's.
  bool settled(const btCollisionObject* body0, const btCollisionObject* body1, btManifoldArray& scratch) const;
  // Whether, against a plane, every child's manifold is empty and every
  // child is out of contact range: then processing the pair
  // changes nothing. `plane` is the pair's plane object; the pair must be
  // settled.
  bool apartFromPlane(const btCollisionObject* compound, const btCollisionObject* plane,
                      btManifoldArray& scratch) const;

  template <bool Swapped>
  struct CreateFunc final : btCollisionAlgorithmCreateFunc {
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override {
      void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(CompoundAlgorithm));
      return new (memory) CompoundAlgorithm(info, body0, body1, Swapped);
    }
  };
};

class PairDispatcher final : public btCollisionDispatcher {
 public:
  PairDispatcher(btCollisionConfiguration* configuration, WorkerPool& pool);

  void dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                 btDispatcher* dispatcher) override;

  // `hook(context)` runs before any manifold is released or emptied, while
  // every manifold still holds the last step's points (the world collects
  // its contacts then, when it has not yet).
  void setBeforeManifoldChange(void (*hook)(void*), void* context) {
    before_change_ = hook;
    before_change_context_ = context;
  }
  btPersistentManifold* getNewManifold(const btCollisionObject* body0, const btCollisionObject* body1) override {
    ++manifold_changes_;
    return btCollisionDispatcher::getNewManifold(body0, body1);
  }
  void releaseManifold(btPersistentManifold* manifold) override {
    beforeManifoldChange();
    ++manifold_changes_;
    btCollisionDispatcher::releaseManifold(manifold);
  }
  // Manifolds made or released since the dispatcher was made (both on the
  // calling thread): while the count holds, the manifolds are those the
  // last count saw, in the same order.
  uint64_t manifoldChanges() const { return manifold_changes_; }
  void clearManifold(btPersistentManifold* manifold) override {
    beforeManifoldChange();
    btCollisionDispatcher::clearManifold(manifold);
  }

 private:
  void beforeManifoldChange() {
    if (before_change_) before_change_(before_change_context_);
  }
  WorkerPool& pool_;
  void (*before_change_)(void*) = nullptr;
  void* before_change_context_ = nullptr;
  uint64_t manifold_changes_ = 0;
  std::vector<char> serial_;              // per pair of the current step: left to the calling thread
  // Per range: the classification's (an algorithm's few manifolds).
  std::vector<RangeScratch<btManifoldArray>> scratch_;
};

}  // namespace HX::Detail
