// The world's collision dispatcher: the narrow phase on the world's workers.

#include "physics/detail/pair_dispatcher.h"

#include <algorithm>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btStaticPlaneShape.h>

#include "physics/detail/prefetch.h"
#include "physics/detail/primitive_contact.h"

namespace HX::Detail {

namespace {

// Pairs a range holds at least: below this a range costs more to hand out
// than to do.
constexpr size_t kPairsPerRange = 8;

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

// Whether a pair with an algorithm may go to a worker. For a pair of
// convex shapes (or one and a plane) `scratch` is left holding the pair's
// manifolds.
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

// Distances below this are not trusted to decide that a pair is apart
// (m; far above the rounding of the distance at any sensible coordinate).
constexpr btScalar kApartSlack = 1e-6;

// Whether a convex shape at `pose` (world) lies farther than `range` above
// a plane object's plane: by its bounds when they show it, else by its
// point nearest the plane (its support point against the normal, margin
// included: the point Bullet's contact query measures).
bool convexAbovePlane(const btCollisionShape& shape, const btTransform& pose, const btCollisionObject& plane,
                      btScalar range) {
  const auto* plane_shape = static_cast<const btStaticPlaneShape*>(plane.getCollisionShape());
  const btTransform& t = plane.getWorldTransform();
  const btVector3 n = t.getBasis() * plane_shape->getPlaneNormal();
  const btScalar level = n.dot(t.getOrigin()) + plane_shape->getPlaneConstant() + range + kApartSlack;
  btVector3 lo, hi;
  shape.getAabb(pose, lo, hi);
  // The bounds' corner lowest along the normal.
  const btVector3 corner(n.x() > 0 ? lo.x() : hi.x(), n.y() > 0 ? lo.y() : hi.y(), n.z() > 0 ? lo.z() : hi.z());
  if (n.dot(corner) > level) return true;
  const btVector3 nearest = pose(static_cast<const btConvexShape&>(shape).localGetSupportingVertex(-n * pose.getBasis()));
  return n.dot(nearest) > level;
}

// Whether an algorithm's manifolds (at least one) are all empty; `range`
// becomes the farthest distance at which one of them takes a point.
bool allEmpty(const btManifoldArray& manifolds, btScalar& range) {
  if (manifolds.size() == 0) return false;
  range = 0;
  for (int m = 0; m < manifolds.size(); ++m) {
    if (manifolds[m]->getNumContacts() != 0) return false;
    range = std::max(range, manifolds[m]->getContactBreakingThreshold());
  }
  return true;
}

// allEmpty for a settled algorithm's manifolds, fetched into `scratch`.
bool emptyManifolds(btCollisionAlgorithm& algorithm, btManifoldArray& scratch, btScalar& range) {
  scratch.resize(0);
  algorithm.getAllContactManifolds(scratch);
  return allEmpty(scratch, range);
}

// A box's half extents with its margin (Bullet's getHalfExtentsWithMargin
// without the virtual calls).
btVector3 halfWithMargin(const btBoxShape& box) {
  const btScalar m = box.btConvexInternalShape::getMargin();
  return box.getHalfExtentsWithoutMargin() + btVector3(m, m, m);
}

// Whether two boxes lie farther apart than `range` along a face normal of
// either, margins included (the boxes Bullet's box-box test measures).
bool boxesApart(const btBoxShape& a, const btTransform& pa, const btBoxShape& b, const btTransform& pb,
                btScalar range) {
  const btVector3 half_a = halfWithMargin(a), half_b = halfWithMargin(b);
  const btVector3 offset = pb.getOrigin() - pa.getOrigin();
  // |cos| between a's axis i (row i) and b's axis j (column j).
  const btMatrix3x3 turn = pa.getBasis().transposeTimes(pb.getBasis()).absolute();
  const btScalar pad = range + kApartSlack;
  const btVector3 in_a = offset * pa.getBasis();  // the offset in a's frame
  for (int i = 0; i < 3; ++i)
    if (btFabs(in_a[i]) > half_a[i] + half_b.dot(turn[i]) + pad) return true;
  const btVector3 in_b = offset * pb.getBasis();
  for (int j = 0; j < 3; ++j)
    if (btFabs(in_b[j]) > half_b[j] + half_a.dot(turn.getColumn(j)) + pad) return true;
  return false;
}

// Shapes whose pairs Bullet tests in closed form (sphere-sphere,
// sphere-box, box-box).
bool closedFormShape(int type) { return type == SPHERE_SHAPE_PROXYTYPE || type == BOX_SHAPE_PROXYTYPE; }

// Whether two spheres or boxes lie farther apart than `range`, margins
// included, so that Bullet's closed-form test of the pair adds no point.
bool closedFormApart(const btCollisionObject& a, const btCollisionObject& b, btScalar range) {
  const btCollisionShape* sa = a.getCollisionShape();
  const btCollisionShape* sb = b.getCollisionShape();
  const bool sphere_a = sa->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
  const bool sphere_b = sb->getShapeType() == SPHERE_SHAPE_PROXYTYPE;
  const btTransform& pa = a.getWorldTransform();
  const btTransform& pb = b.getWorldTransform();
  if (sphere_a && sphere_b) {
    const btScalar reach = static_cast<const btSphereShape*>(sa)->getRadius() +
                           static_cast<const btSphereShape*>(sb)->getRadius() + range + kApartSlack;
    return (pa.getOrigin() - pb.getOrigin()).length2() > reach * reach;
  }
  if (sphere_a || sphere_b) {
    // The sphere's centre against the box's core, as Bullet measures it.
    const auto& sphere = static_cast<const btSphereShape&>(sphere_a ? *sa : *sb);
    const auto& box = static_cast<const btBoxShape&>(sphere_a ? *sb : *sa);
    const btVector3 centre = (sphere_a ? pb : pa).invXform((sphere_a ? pa : pb).getOrigin());
    const btVector3& half = box.getHalfExtentsWithoutMargin();
    btVector3 closest = centre;
    closest.setMax(-half);
    closest.setMin(half);
    const btScalar reach = sphere.getRadius() + box.btConvexInternalShape::getMargin() + range + kApartSlack;
    return (centre - closest).length2() > reach * reach;
  }
  const auto& ba = static_cast<const btBoxShape&>(*sa);
  const auto& bb = static_cast<const btBoxShape&>(*sb);
  return boxesApart(ba, pa, bb, pb, range);
}

// Whether processing a settled pair would change nothing: its manifolds
// are empty and either a convex shape (or a compound of them) and a plane,
// or two spheres or boxes, lie apart (see PairDispatcher). For a pair of
// convex shapes or a convex shape and a plane, `scratch` holds the pair's
// manifolds as settledPair fetched them.
bool apartPair(btBroadphasePair& pair, btManifoldArray& scratch) {
  const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  const int ta = a->getCollisionShape()->getShapeType(), tb = b->getCollisionShape()->getShapeType();
  if (closedFormShape(ta) && closedFormShape(tb)) {
    btScalar range;
    return allEmpty(scratch, range) && closedFormApart(*a, *b, range);
  }
  if ((ta == STATIC_PLANE_PROXYTYPE) == (tb == STATIC_PLANE_PROXYTYPE)) return false;
  const btCollisionObject* plane = ta == STATIC_PLANE_PROXYTYPE ? a : b;
  const btCollisionObject* other = plane == a ? b : a;
  const btCollisionShape* shape = other->getCollisionShape();
  if (btBroadphaseProxy::isCompound(shape->getShapeType()))
    return static_cast<const CompoundAlgorithm*>(pair.m_algorithm)->apartFromPlane(other, plane, scratch);
  // The configuration made a PrimitiveContactAlgorithm for a capsule and a
  // plane, which tells by its own closed form.
  if (shape->getShapeType() == CAPSULE_SHAPE_PROXYTYPE)
    return static_cast<const PrimitiveContactAlgorithm*>(pair.m_algorithm)->apartFromPlane(*a, *b);
  btScalar range;
  return btBroadphaseProxy::isConvex(shape->getShapeType()) && allEmpty(scratch, range) &&
         convexAbovePlane(*shape, other->getWorldTransform(), *plane, range);
}

// A settled pair's discrete run as defaultNearCallback makes it, once the
// pass has found that the pair needs collision and has its algorithm
// (which that would test again): the objects at their world transforms and
// a result that keeps no distance threshold of its own.
void processSettled(btBroadphasePair& pair, const btDispatcherInfo& info) {
  const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
  const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
  const btCollisionObjectWrapper wa(nullptr, a->getCollisionShape(), a, a->getWorldTransform(), -1, -1);
  const btCollisionObjectWrapper wb(nullptr, b->getCollisionShape(), b, b->getWorldTransform(), -1, -1);
  btManifoldResult result(&wa, &wb);
  pair.m_algorithm->processCollision(&wa, &wb, info, &result);
}

// The pair cache lies in memory in order, but the proxies, algorithms and
// collision objects its pairs point to do not: classifying a settled pile
// waits mostly on loading them. The proxies and algorithm of the pair
// kFetchAhead places ahead are fetched early, and the objects of the pair
// half as far ahead, whose proxies are in cache by then.

}  // namespace

bool CompoundAlgorithm::apartFromPlane(const btCollisionObject* compound, const btCollisionObject* plane,
                                       btManifoldArray& scratch) const {
  const auto* shape = static_cast<const btCompoundShape*>(compound->getCollisionShape());
  for (int c = 0; c < shape->getNumChildShapes(); ++c) {
    btCollisionAlgorithm* child = m_childCollisionAlgorithms[c];
    btScalar range;
    if (!child || !btBroadphaseProxy::isConvex(shape->getChildShape(c)->getShapeType()) ||
        !emptyManifolds(*child, scratch, range))
      return false;
    if (!convexAbovePlane(*shape->getChildShape(c), compound->getWorldTransform() * shape->getChildTransform(c), *plane,
                          range))
      return false;
  }
  return true;
}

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

PairDispatcher::PairDispatcher(btCollisionConfiguration* configuration, WorkerPool& pool)
    : btCollisionDispatcher(configuration), pool_(pool), scratch_(pool.maxRanges()) {
  // The classification asks one algorithm of a convex pair (or of a compound's
  // child) for its manifolds at a time: one each. Room for two cache lines
  // of them, so that the ranges' lists start more than a line apart.
  for (RangeScratch<btManifoldArray>& s : scratch_) s.value.reserve(2 * kCacheLine / sizeof(btPersistentManifold*));
}

void PairDispatcher::dispatchAllCollisionPairs(btOverlappingPairCache* pairs, const btDispatcherInfo& info,
                                               btDispatcher*) {
  btBroadphasePairArray& array = pairs->getOverlappingPairArray();
  const size_t n = static_cast<size_t>(array.size());
  // The settled pairs on the workers, as each range finds them; the others
  // marked for the calling thread. Settled pairs neither make nor release
  // manifolds, so handling them first keeps every manifold's place.
  if (serial_.size() < n) serial_.resize(n);
  const bool discrete = info.m_dispatchFunc == btDispatcherInfo::DISPATCH_DISCRETE;
  pool_.runRanges(n, kPairsPerRange, [&](size_t begin, size_t end, unsigned range) {
    btManifoldArray& scratch = scratch_[range].value;
    // The objects whose lines the pair before fetched: an object in
    // consecutive pairs (the ground under a crowd of robots) is in cache
    // already.
    const btCollisionObject* fetched[2] = {nullptr, nullptr};
    for (size_t i = begin; i < end; ++i) {
      if (i + kFetchAhead < end) prefetchBytes(array[static_cast<int>(i + kFetchAhead)].m_algorithm, 1);
      int k = 0;
      const btCollisionObject* before[2] = {fetched[0], fetched[1]};
      prefetchPairsAhead(array, i, end, [&](const btCollisionObject* object) {
        fetched[k++] = object;
        if (object != before[0] && object != before[1]) forColliderLines(object, prefetchBytes);
      });
      btBroadphasePair& pair = array[static_cast<int>(i)];
      const auto* a = static_cast<const btCollisionObject*>(pair.m_pProxy0->m_clientObject);
      const auto* b = static_cast<const btCollisionObject*>(pair.m_pProxy1->m_clientObject);
      // A pair that needs no collision is left as it is (links of one
      // multibody without self-collision, most of a robot's pairs).
      serial_[i] = false;
      if (!needsCollision(a, b)) continue;
      if (!pair.m_algorithm || !settledPair(pair, scratch)) serial_[i] = true;
      else if (!discrete) defaultNearCallback(pair, *this, info);
      else if (!apartPair(pair, scratch)) processSettled(pair, info);
    }
  });
  for (size_t i = 0; i < n; ++i)
    if (serial_[i]) defaultNearCallback(array[static_cast<int>(i)], *this, info);
}

}  // namespace HX::Detail
