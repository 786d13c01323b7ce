#pragma once
// Internal: closed-form contacts of the capsule pairs that Bullet would
// otherwise hand to GJK/EPA and its perturbed re-runs (capsule-box,
// capsule-capsule, capsule-plane), and the collision algorithm that feeds
// them to a pair's persistent manifold.
//
// A capsule is its core segment and a radius (its whole margin); a box is
// its core box (half extents without margin) rounded by its margin, the
// shape Bullet's own queries measure. The routines give exact closest
// points; where a capsule lies along a box face, along another capsule or
// on a plane they give the two ends of the stretch in contact as well, the
// points Bullet's perturbed re-runs look for, so that a capsule lying down
// is held at both ends from its first touching step.

#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <btBulletCollisionCommon.h>

namespace HX::Detail {

// One contact of a pair (A, B), world frame, as Bullet's manifolds take
// it: `normal` the unit normal on B pointing toward A, `point` on B's
// surface, `distance` the signed gap (m, negative when they overlap); A's
// point is point + normal * distance.
struct PrimitiveContact {
  btVector3 normal, point;
  btScalar distance;
};

// Contacts a routine gives at most.
constexpr int kMaxPrimitiveContacts = 2;

// A capsule's core segment from `a` to `b` (world, m) and its radius (m).
struct CapsuleCore {
  btVector3 a, b;
  btScalar radius;
};

// The contacts of capsule A and capsule B closer than `range` (m) into
// `out`; returns their number. Side by side (within about 3 degrees of
// parallel) over a common stretch: that stretch's two ends.
int capsuleCapsuleContacts(const CapsuleCore& a, const CapsuleCore& b, btScalar range,
                           PrimitiveContact out[kMaxPrimitiveContacts]);

// The contacts of capsule A and box B (its pose `box`, core half extents
// `core_half` and margin `margin`, m) closer than `range`. Where the
// nearest box point lies on a face (or the capsule's core dips into the
// box less deeply through a face than any other way): the ends of the
// capsule's stretch over that face.
int capsuleBoxContacts(const CapsuleCore& a, const btTransform& box, const btVector3& core_half, btScalar margin,
                       btScalar range, PrimitiveContact out[kMaxPrimitiveContacts]);

// The contacts of capsule A and the plane B {x : normal . x = level}
// (world, unit normal) closer than `range`: the segment's ends.
int capsulePlaneContacts(const CapsuleCore& a, const btVector3& normal, btScalar level, btScalar range,
                         PrimitiveContact out[kMaxPrimitiveContacts]);

// A collision algorithm that keeps its pair's points in one manifold: the
// one its caller gives (a compound's shared one, used and not owned), or one
// of its own over the pair's objects (in pair order, or the other way round
// when `reversed`), made when the pair needs collision and released with the
// algorithm. No continuous collision.
class SingleManifoldAlgorithm : public btActivatingCollisionAlgorithm {
 public:
  btScalar calculateTimeOfImpact(btCollisionObject*, btCollisionObject*, const btDispatcherInfo&,
                                 btManifoldResult*) override {
    return 1;
  }
  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (manifold_ && own_manifold_) manifolds.push_back(manifold_);
  }

 protected:
  SingleManifoldAlgorithm(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, bool reversed);
  ~SingleManifoldAlgorithm() override;

  btPersistentManifold* manifold_ = nullptr;
  bool own_manifold_ = false;
};

// The algorithm of a capsule against a box, a capsule or a plane (the
// capsule first in `Swapped == false` pair order). Its manifold holds the
// pair in pair order, as Bullet's convex-convex algorithm's does, except
// against a plane, where it holds (capsule, plane) as Bullet's
// convex-plane algorithm's does; a manifold given by the caller (a
// compound's shared one) is used and not owned.
class PrimitiveContactAlgorithm final : public SingleManifoldAlgorithm {
 public:
  enum class Other { BOX, CAPSULE, PLANE };

  PrimitiveContactAlgorithm(const btCollisionAlgorithmConstructionInfo& info, const btCollisionObjectWrapper* body0,
                            const btCollisionObjectWrapper* body1, Other other, bool swapped);

  void processCollision(const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                        const btDispatcherInfo& info, btManifoldResult* result) override;
  // Whether processing the pair (`body0`, `body1` in pair order, at their
  // current poses) would leave it as it is: a capsule against a plane whose
  // own manifold holds no point and neither of whose core's ends comes
  // within the manifold's contact range, by processCollision's own measure.
  // False for other pairs.
  bool apartFromPlane(const btCollisionObject& body0, const btCollisionObject& body1) const;

  struct CreateFunc final : btCollisionAlgorithmCreateFunc {
    CreateFunc(Other other, bool swapped) : other(other) { m_swapped = swapped; }
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& info,
                                                   const btCollisionObjectWrapper* body0,
                                                   const btCollisionObjectWrapper* body1) override {
      void* memory = info.m_dispatcher1->allocateCollisionAlgorithm(sizeof(PrimitiveContactAlgorithm));
      return new (memory) PrimitiveContactAlgorithm(info, body0, body1, other, m_swapped);
    }
    Other other;
  };

 private:
  Other other_;
  bool swapped_;
};

}  // namespace HX::Detail
